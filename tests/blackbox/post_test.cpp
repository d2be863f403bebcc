// Posting a message through the real program: the answer pages byte for byte, the rewritten
// board file, the size limits, the message limit, boards without a marker line, the Japanese
// codes a browser may post in, and hostile field values.
#include <gtest/gtest.h>

#include <ctime>

#include "bbs_config.h"
#include "cgi_run.h"
#include "expected_pages.h"
#include "same_bytes.h"
#include "text.h"

namespace {

// The server's zone is not Japan's: the date stamp must not follow it.
const std::map<std::string, std::string> WEB = {{"SCRIPT_NAME", "/cgi-bin/bbs.cgi"}, {"TZ", "UTC0"}};

const std::string NOTHING = rejected_page(T_POST_NOTHING);
const std::string TOO_LONG = rejected_page(T_POST_TOO_LONG);
const std::string NO_ROOM = rejected_page(T_POST_NO_ROOM);

const std::string SIZE_ERROR = failure_page(sjis("ファイルサイズのエラーです！"));

// The cookie's expiry day, 120 days on, for a program that runs in UTC.
std::string expiry_day(time_t t) {
  static const char *const weekdays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  static const char *const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const time_t later = t + 10368000;
  struct tm tm {};
  gmtime_r(&later, &tm);
  const int y = (tm.tm_year + 1900) % 100;
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d-%s-%04d", weekdays[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
           y == 99 ? 1999 : 2000 + y);
  return buf;
}

struct post_result {
  std::string out;   // the answer, its date stamps and expiry days replaced by @STAMP@ and @EXPIRES@
  std::string err;   // standard error
  std::string board; // the board file afterwards, with its date stamps replaced likewise
  int status = -1;
};

// Posts body to the board in file (created from content unless content is null), as a browser
// does, and reads the board back. The program reads the clock between t0 and t1, so its stamp is
// the one of either.
post_result post(board_dir &dir, const std::string &file, const std::string *content, const std::string &body,
                 std::vector<std::string> words = {"post"}, std::map<std::string, std::string> env = WEB) {
  if (content != nullptr) dir.write(file, *content);
  env["CONTENT_LENGTH"] = std::to_string(body.size());
  const time_t t0 = time(nullptr);
  const cgi_response r = run_web(dir, std::move(words), std::move(env), body);
  const time_t t1 = time(nullptr);
  post_result p;
  p.out = r.out;
  p.err = r.err;
  p.status = r.status;
  p.board = dir.exists(file) ? dir.read(file) : "<missing>";
  for (const time_t t : {t0, t1}) {
    p.out = replace_all(p.out, japan_stamp(t), "@STAMP@");
    p.board = replace_all(p.board, japan_stamp(t), "@STAMP@");
    p.out = replace_all(p.out, expiry_day(t), "@EXPIRES@");
  }
  return p;
}

post_result post(board_dir &dir, const std::string &content, const std::string &body) {
  return post(dir, "vovadovu.ini", &content, body);
}

// One stored message, built from its already escaped pieces. email_link is "" for an absent
// e-mail address; homepage is the whole home page part, or "".
std::string message_line(const std::string &name, const std::string &email_link, const std::string &homepage,
                         const std::string &body, const std::string &origin, const std::string &program = "bbs.cgi") {
  return "*<TD BGCOLOR=\"#778EFF\" NOWRAP WIDTH=\"100%\"><FONT COLOR=\"#FFFFFF\"><STRONG>@STAMP@"
         "</STRONG></FONT></TD></TR><TR><TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#E8FFEE\"><FONT SIZE=\"+1\">" +
         name +
         sjis("　 </FONT></TD><TR><TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\">電子メール： ") +
         email_link + "<BR>" + homepage + "</FONT></TD></TR><TR><TD WIDTH=\"14\" NOWRAP ROWSPAN=\"2\" background=\"" +
         program +
         sjis("?side.gif\"><FONT SIZE=\"-1\">　 </FONT></TD><TD BGCOLOR=\"#C1FFD2\" COLSPAN=\"2\"><TABLE BORDER=\"0\" "
              "CELLPADDING=\"6\" CELLSPACING=\"0\" WIDTH=\"99%\" BGCOLOR=\"#FFFFFF\"><TR><TD>") +
         body +
         sjis("<BR></TD></TR></TABLE></TD></TR><TD NOWRAP BGCOLOR=\"#C1FFD2\" ALIGN=\"right\" VALIGN=\"top\"><FONT "
              "COLOR=\"#4A4A4A\" SIZE=\"-1\">▲ </FONT></TD><TD BGCOLOR=\"#C1FFD2\" ALIGN=\"left\" VALIGN=\"top\"><FONT "
              "COLOR=\"#4A4A4A\" SIZE=\"-1\"><EM>接続： ") +
         origin + " </EM></FONT>\n";
}

// The message line of a post that carried only a message, from 127.0.0.1 without a browser name.
std::string plain_line(const std::string &body) { return message_line("", "", "", body, "127.0.0.1"); }

std::string messages(const std::string &prefix, int from, int to) {
  std::string s;
  for (int k = from; k <= to; k++) s += "*" + prefix + std::to_string(k) + "\n";
  return s;
}

// The origin that a message line records, and that interval= and the limits on password checks
// count: the server's peer, unless the site trusts it as a proxy (BBS_TRUSTED_PROXIES, from the
// server's configuration); then the right-most
// address of X-Forwarded-For that is not itself a trusted proxy. A header from any other peer
// changes nothing, however it is written.
TEST(Post, OriginIsThePeerUnlessATrustedProxyReportsIt) {
  struct row {
    std::string proxies; // BBS_TRUSTED_PROXIES, or none
    std::map<std::string, std::string> env;
    std::string origin; // as the line shows it
  };
  const std::vector<row> rows = {
      {"", {{"REMOTE_ADDR", "192.0.2.1"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.5"}}, "192.0.2.1"},
      {"127.0.0.1", {{"REMOTE_ADDR", "192.0.2.1"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.5"}}, "192.0.2.1"},
      {"127.0.0.1", {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.5"}}, "203.0.113.5"},
      // What the visitor wrote into the header stands left of what the proxy added.
      {"127.0.0.1",
       {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "198.51.100.7, 203.0.113.5"}},
       "203.0.113.5"},
      // A chain of trusted proxies is walked through, and spaces and brackets and ports read.
      {"127.0.0.1  10.0.0.2 ::1",
       {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "1.2.3.4,[2001:DB8::7]:443 , 10.0.0.2,::1"}},
       "2001:db8::7"},
      {"127.0.0.1", {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.5:8080"}}, "203.0.113.5"},
      // A report that is no address, or none at all, leaves the proxy as the origin.
      {"127.0.0.1", {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "<b>x</b>"}}, "127.0.0.1"},
      {"127.0.0.1", {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", ""}}, "127.0.0.1"},
      {"127.0.0.1", {{"REMOTE_ADDR", "127.0.0.1"}}, "127.0.0.1"},
      // The proxy's host name is not the visitor's.
      {"127.0.0.1",
       {{"REMOTE_ADDR", "127.0.0.1"}, {"REMOTE_HOST", "cache"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.5"}},
       "203.0.113.5"},
      {"", {{"REMOTE_ADDR", "127.0.0.1"}, {"REMOTE_HOST", "pc1"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.5"}}, "pc1"},
  };
  for (const auto &r : rows) {
    board_dir dir;
    auto env = WEB;
    for (const auto &[k, v] : r.env) env[k] = v;
    if (!r.proxies.empty()) env["BBS_TRUSTED_PROXIES"] = r.proxies;
    const std::string old = "message lines:\n";
    const auto q = post(dir, "vovadovu.ini", &old, "message=m", {"post"}, env);
    EXPECT_EQ(q.out, posted_page()) << r.origin;
    EXPECT_EQ(q.board, posted_board("", message_line("", "", "", "m", r.origin), "")) << r.proxies << " " << r.origin;
  }
}

TEST(Post, WholeAnswerAndBoardByteForByte) {
  board_dir dir;
  auto env = WEB;
  env["REMOTE_HOST"] = "pc1";
  env["HTTP_USER_AGENT"] = "X";
  const std::string old = "title=t\r\nmax=50\r\nmessage lines:\r\n*old\r\n";
  // 山田 in Shift_JIS is 8E 52 93 63: a browser sends the letter bytes as themselves.
  const auto p = post(dir, "vovadovu.ini", &old,
                      "name=%8ER%93c&email=a%40b&homepage=http%3A%2F%2Fc%2F"
                      "&message=Hi+%3Cyou%3E%0D%0Ahttp%3A%2F%2Fd%2F&cookie=havenotit",
                      {"post"}, env);
  EXPECT_EQ(p.out, posted_page());
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(
      p.board,
      posted_board(
          "title=t\nmax=50\n",
          sjis("*<TD BGCOLOR=\"#778EFF\" NOWRAP WIDTH=\"100%\"><FONT COLOR=\"#FFFFFF\"><STRONG>@STAMP@</STRONG></FONT>"
               "</TD></TR><TR><TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#E8FFEE\"><FONT SIZE=\"+1\">山田　 </FONT></TD><TR>"
               "<TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\">電子メール： <A HREF=\"mailto:a@b\" "
               "REL=\"nofollow ugc\">"
               "a@b</A><BR>ホームページ: <A HREF=\"http://c/\" REL=\"nofollow "
               "ugc\">http://c/</A></FONT></TD></TR><TR><TD WIDTH=\"14\" "
               "NOWRAP ROWSPAN=\"2\" background=\"bbs.cgi?side.gif\"><FONT SIZE=\"-1\">　 </FONT></TD><TD "
               "BGCOLOR=\"#C1FFD2\" COLSPAN=\"2\"><TABLE BORDER=\"0\" CELLPADDING=\"6\" CELLSPACING=\"0\" "
               "WIDTH=\"99%\" BGCOLOR=\"#FFFFFF\"><TR><TD>Hi &lt;you&gt;<BR><A HREF=\"http://d/\" REL=\"nofollow "
               "ugc\">http://d/</A><BR>"
               "</TD></TR></TABLE></TD></TR><TD NOWRAP BGCOLOR=\"#C1FFD2\" ALIGN=\"right\" VALIGN=\"top\"><FONT "
               "COLOR=\"#4A4A4A\" SIZE=\"-1\">▲ </FONT></TD><TD BGCOLOR=\"#C1FFD2\" ALIGN=\"left\" VALIGN=\"top\">"
               "<FONT COLOR=\"#4A4A4A\" SIZE=\"-1\"><EM>接続： pc1 &lt;- X </EM></FONT>\n"),
          "*old\n"));
  // The same post wanting its author remembered: the cookie comes first, before the head.
  const auto c = post(dir, "vovadovu.ini", &old,
                      "name=%8ER%93c&email=a%40b&homepage=http%3A%2F%2Fc%2F&message=m&cookie=haveit", {"post"}, env);
  EXPECT_EQ(c.out, "Set-Cookie: vovadovu=[name]%8e%52%93%63+[email]%61%40%62+[homepage]%68%74%74%70%3a%2f%2f%63%2f; "
                   "expires=@EXPIRES@ 08:00:00 GMT; path=/; SameSite=Lax; HttpOnly;\n" +
                       posted_page());
}

TEST(Post, DateStampIsJapanTimeInEveryServerZone) {
  for (const std::string tz : {"UTC0", "IST-5:30", "NST3:30", "JST-9", "America/New_York", "Pacific/Chatham"}) {
    board_dir dir;
    auto env = WEB;
    env["TZ"] = tz;
    const std::string old = "message lines:\n";
    const auto p = post(dir, "vovadovu.ini", &old, "message=m", {"post"}, env);
    EXPECT_EQ(p.board, posted_board("", plain_line("m"), "")) << tz;
  }
}

TEST(Post, BoardAndProgramNameChooseFileAndRedirect) {
  struct row {
    std::vector<std::string> words;
    const char *script; // SCRIPT_NAME, or null for none (the name then comes from argv[0])
    std::string file;
    std::string url;
    std::string program; // in the message's side strip
  };
  const std::vector<row> rows = {
      {{"post"}, "/cgi-bin/bbs.cgi", "vovadovu.ini", "./bbs.cgi", "bbs.cgi"},
      {{"post", "x"}, "/cgi-bin/bbs.cgi", "x.ini", "./bbs.cgi?x", "bbs.cgi"},
      {{"post"}, "/index.cgi", "vovadovu.ini", "./", "index.cgi"},
      {{"post", "x"}, "/index.cgi", "x.ini", "./index.cgi?x", "index.cgi"},
      {{"post", "vovadovu"}, "index.cgi", "vovadovu.ini", "./", "index.cgi"},
      {{"post"}, nullptr, "vovadovu.ini", "./bbs.cgi", "bbs.cgi"},
  };
  for (const auto &row : rows) {
    board_dir dir;
    dir.write("vovadovu.ini", "message lines:\n");
    dir.write("x.ini", "message lines:\n");
    auto env = WEB;
    if (row.script != nullptr) {
      env["SCRIPT_NAME"] = row.script;
    } else {
      env.erase("SCRIPT_NAME");
    }
    const auto p = post(dir, row.file, nullptr, "message=m", row.words, env);
    EXPECT_EQ(p.out, posted_page(row.url)) << row.url;
    EXPECT_EQ(p.board, posted_board("", message_line("", "", "", "m", "127.0.0.1", row.program), "")) << row.url;
    const std::string other = row.file == "x.ini" ? "vovadovu.ini" : "x.ini";
    EXPECT_EQ(dir.read(other), "message lines:\n") << "only the posted board changes";
  }
}

TEST(Post, CookieLineOnlyWhenKeptAndBuiltAlsoOnRejection) {
  const std::string fields = "name=A&email=&homepage=";
  const std::string cookie_line = "Set-Cookie: vovadovu=[name]%41+[email]+[homepage]; expires=@EXPIRES@ 08:00:00 GMT; "
                                  "path=/; SameSite=Lax; HttpOnly;\n";
  struct row {
    std::string board;
    std::string body;
    std::string out;
  };
  const std::vector<row> rows = {
      {"message lines:\n", fields + "&message=m&cookie=haveit", cookie_line + posted_page()},
      {"message lines:\n", fields + "&message=m&cookie=havenotit", posted_page()},
      {"message lines:\n", fields + "&message=m&cookie=HAVEIT", posted_page()},
      {"message lines:\n", fields + "&message=m", posted_page()},
      {"message lines:\n", "name=A&email=&message=m&cookie=haveit", posted_page()}, // no home page: no value
      {"message lines:\n", "name=" + std::string(1499, 'n') + "&email=&homepage=&cookie=haveit&message=m",
       "@COOKIE@" + posted_page()},
      {"message lines:\n", "name=" + std::string(1500, 'n') + "&email=&homepage=&cookie=haveit&message=m",
       posted_page()},
      {"message lines:\n", fields + "&message=" + std::string(6001, 'm') + "&cookie=haveit", cookie_line + TOO_LONG},
      {"max=4971\nmessage lines:\n", fields + "&message=m&cookie=haveit", cookie_line + SIZE_ERROR},
  };
  for (const auto &row : rows) {
    board_dir dir;
    const auto p = post(dir, row.board, row.body);
    std::string expected = row.out;
    if (expected.rfind("@COOKIE@", 0) == 0) {
      std::string value = "vovadovu=[name]";
      for (int k = 0; k < 1499; k++) value += "%6e";
      expected = "Set-Cookie: " + value +
                 "+[email]+[homepage]; expires=@EXPIRES@ 08:00:00 GMT; path=/; SameSite=Lax; HttpOnly;\n" +
                 expected.substr(8);
    }
    EXPECT_EQ(p.out, expected) << row.body.substr(0, 60);
  }
}

TEST(Post, SizeLimitsDecideBetweenStoredAndRejected) {
  const auto rep = [](const std::string &unit, int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += unit;
    return s;
  };
  // A body of exactly the longest that is read, its message "x", and one byte longer (not read).
  const std::string longest = "message=x&" + std::string(65533 - 10, 'z');
  struct row {
    std::string body;
    bool stored;
    const std::string *refused = &TOO_LONG;
  };
  const std::vector<row> rows = {
      {"", false, &NOTHING},
      {"foo=bar&cookie=haveit", false, &NOTHING},
      {"name=", true}, // present and empty is a field
      {"message=" + std::string(6000, 'm'), true},
      {"message=" + std::string(6001, 'm'), false},
      {"homepage=" + std::string(3000, 'h'), true}, // the home page counts twice
      {"homepage=" + std::string(3001, 'h'), false},
      {"name=" + std::string(1500, 'n') + "&email=" + std::string(1500, 'e') + "&homepage=" + std::string(1000, 'h') +
           "&message=" + std::string(1000, 'm'),
       true},
      {"name=" + std::string(1500, 'n') + "&email=" + std::string(1500, 'e') + "&homepage=" + std::string(1000, 'h') +
           "&message=" + std::string(1001, 'm'),
       false},
      // Bytes are counted after conversion: 3000 EUC-JP characters are 6000 Shift_JIS bytes.
      {"message=" + rep("%A4%A2", 3000), true},
      {"message=" + rep("%A4%A2", 3000) + "a", false},
      {longest, true},
      {longest + "z", false},
  };
  for (const auto &row : rows) {
    board_dir dir;
    const std::string old = "message lines:\n*old\n";
    const auto p = post(dir, old, row.body);
    EXPECT_EQ(p.out, row.stored ? posted_page() : *row.refused) << row.body.substr(0, 40) << " " << row.body.size();
    if (row.stored) {
      EXPECT_EQ(p.board.rfind(counter_line(2) + MARKER_LINE + numbered(1, "*<TD"), 0), 0u) << row.body.substr(0, 40);
      EXPECT_EQ(p.board.substr(p.board.size() - 5), "*old\n");
    } else {
      EXPECT_EQ(p.board, old) << row.body.substr(0, 40);
    }
  }
}

TEST(Post, FullBoardMakesRoomByDroppingItsOldestMessages) {
  // A board of 299999 bytes takes a post of one byte: its oldest messages go as far as the
  // new board needs to stay within the 300000 bytes that are read, line ends included (the
  // counter line that the post adds among them). Here one old line ends exactly at 300000, and
  // the line after it goes.
  const std::string settings = "max=4970\n";
  const std::string head = settings + MARKER_LINE;
  const size_t stamp = japan_stamp(time(nullptr)).size(); // every stamp has the same length
  const size_t new_line = numbered(1, plain_line("x")).size() - std::string("@STAMP@").size() + stamp;
  const size_t room = 300000 - head.size() - counter_line(2).size() - new_line;
  const size_t full = (room - 1) / 100; // old lines of 100 bytes, then one that ends exactly at the bound
  std::string kept;
  for (size_t k = 0; k < full; k++) kept += "*" + std::string(98, static_cast<char>('a' + k % 26)) + "\n";
  kept += "*" + std::string(room - 100 * full - 2, 'z') + "\n";
  const std::string dropped = "*" + std::string(299999 - head.size() - kept.size() - 2, 'd') + "\n";
  const std::string old = head + kept + dropped;
  ASSERT_EQ(old.size(), 299999u);
  board_dir dir;
  auto p = post(dir, old, "message=x");
  EXPECT_EQ(p.out, posted_page());
  EXPECT_TRUE(same_bytes(p.board, posted_board(settings, plain_line("x"), kept)));
  EXPECT_EQ(p.board.size() - std::string("@STAMP@").size() + stamp, 300000u);

  // A board already at the bound takes posts too, and what follows the run of messages (a
  // setting, a password line placed after them) is always kept.
  const std::string after = "title=kept\npassword=\n";
  p = post(dir, old.substr(0, old.size() - after.size() - 1) + "\n" + after, "message=" + std::string(5000, 'y'));
  EXPECT_EQ(p.out, posted_page());
  EXPECT_TRUE(p.board.ends_with("\n" + after)) << p.board.substr(p.board.size() - 80);
  EXPECT_LE(p.board.size() - std::string("@STAMP@").size() + stamp, 300000u);

  // Only a post whose own line cannot fit after the lines before the marker is refused; one
  // that fits alone is stored, and the old message makes room for it.
  const std::string marker = "\nmessage lines:\n";
  const std::string big_head = "bodyoption=" + std::string(299000, 'o') + marker;
  const size_t line_of_empty = new_line - 1; // the line of the message "x", less the "x"
  const size_t fits = 300000 - big_head.size() - counter_line(2).size() - line_of_empty;
  for (const auto &[size, stored] :
       std::vector<std::pair<size_t, bool>>{{fits + 1, false}, {fits, true}, {fits - 5, true}}) {
    const std::string board = big_head + "*old\n";
    p = post(dir, board, "message=" + std::string(size, 'm'));
    EXPECT_EQ(p.out, stored ? posted_page() : NO_ROOM) << size;
    if (stored) {
      EXPECT_EQ(p.board.ends_with("*old\n"), size == fits - 5) << size << ": the old line goes only for room";
    } else {
      EXPECT_TRUE(same_bytes(p.board, board));
    }
  }
}

// The board's bytes past a NUL byte (a hand edit, a bad copy) are never lost by a post.
TEST(Post, BytesPastANulAreKept) {
  const std::string tail = std::string("\0password=", 10) + "abc\nmessage lines:\n*m1\n";
  for (const std::string &before : {std::string("title=t\nmessage lines:\n*m0\n"), std::string("title=t\n")}) {
    board_dir dir;
    const auto p = post(dir, before + tail, "message=x");
    EXPECT_EQ(p.out, posted_page());
    EXPECT_TRUE(p.board.ends_with(tail)) << testing::PrintToString(p.board);
    EXPECT_NE(p.board.find(counter_line(2) + MARKER_LINE + numbered(1, plain_line("x"))), std::string::npos)
        << testing::PrintToString(p.board);
  }
}

TEST(Post, LeadingRunKeepsTheLimitPlusFive) {
  struct row {
    std::string settings;
    std::string old;  // the lines after the marker
    std::string kept; // what follows the new message afterwards
  };
  const std::vector<row> rows = {
      {"max=0\n", messages("m", 1, 10), messages("m", 1, 4)},
      {"", messages("m", 1, 60), messages("m", 1, 54)},
      {"max=3\n", messages("m", 1, 20), messages("m", 1, 7)}, // lowered limit: one post drops the surplus
      {"MAX=3\n", messages("m", 1, 20), messages("m", 1, 7)}, // in any letter case
      {"max=4970\n", messages("m", 1, 60), messages("m", 1, 60)},
      // Comments and empty lines in the run are copied and not counted; the first other line ends
      // the run, and every message after it is kept.
      {"max=1\n", "*a\n;c\n\n*b\n*c\n*d\n*e\n*f\n*g\nx\n*h\n*i\n", "*a\n;c\n\n*b\n*c\n*d\n*e\nx\n*h\n*i\n"},
      {"max=0\n", messages("m", 1, 10) + "end\n" + messages("n", 1, 100),
       messages("m", 1, 4) + "end\n" + messages("n", 1, 100)},
      // The last line keeps its ending, or its lack of one.
      {"max=0\n", "*a\n*b", "*a\n*b"},
      {"max=0\n", "*a\n*b\n\n", "*a\n*b\n\n"},
      {"max=0\n", "*a\r\n*b\r\n", "*a\n*b\n"},
      {"", "", ""},
  };
  for (const auto &row : rows) {
    board_dir dir;
    const auto p = post(dir, row.settings + "message lines:\n" + row.old, "message=new");
    EXPECT_EQ(p.out, posted_page());
    EXPECT_EQ(p.board, posted_board(row.settings, plain_line("new"), row.kept)) << row.settings << row.old;
  }
}

// Past 5000 lines the last split line holds the rest of the board. When that rest begins inside
// the leading run, the limit must not drop the lines after the run with it.
// (Counting the unsplit rest as one message would drop it whole, "end" and the ten messages
// after it with it.)
TEST(Post, LinesPastTheFiveThousandthAreKeptAfterTheRun) {
  board_dir dir;
  const std::string head = "max=4970\nmessage lines:\n";
  const auto p = post(dir, head + messages("m", 1, 5010) + "end\n" + messages("n", 1, 10), "message=new");
  EXPECT_EQ(p.out, posted_page());
  EXPECT_TRUE(same_bytes(
      p.board, posted_board("max=4970\n", plain_line("new"), messages("m", 1, 4974) + "end\n" + messages("n", 1, 10))));
}

TEST(Post, BoardWithoutMarkerGetsOneAfterItsFirstLineAndLosesNothing) {
  struct row {
    std::string old;
    std::string after; // @@ stands for the counter, the new marker and the new message line
  };
  const std::vector<row> rows = {
      {"", "@@"},
      {"\n", "\n@@"},
      {"title=t", "title=t\n@@"},
      {"title=t\n*a\n;c\n*b\nx\n*c\n", "title=t\n@@*a\n;c\n*b\nx\n*c\n"},
      {"*zero\n*a", "*zero\n@@*a"},
      // No limit applies to that first post.
      {"max=0\n" + messages("m", 1, 10), "max=0\n@@" + messages("m", 1, 10)},
  };
  for (const auto &row : rows) {
    board_dir dir;
    const auto p = post(dir, row.old, "message=new");
    EXPECT_EQ(p.out, posted_page()) << row.old;
    EXPECT_EQ(p.board, replace_all(row.after, "@@", posted_board("", plain_line("new"), ""))) << row.old;
  }
  // The board page then lists the new message first, as it listed the old ones before.
  board_dir dir;
  post(dir, "title=t\n*a\n*b\n", "message=new");
  const std::string page = run_web(dir, {}, WEB).out;
  // The new message shows its permanent number, the old ones their places.
  const auto first = page.find(permalink_cell(1));
  const auto second = page.find("<STRONG>2</STRONG>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(page.substr(first, second - first).find("<TR><TD>new<BR>"), std::string::npos);
  EXPECT_NE(page.find("<STRONG>3</STRONG></FONT></TD>\n        b\n"), std::string::npos);
}

TEST(Post, LimitOutOfRangeGivesTheFileSizeErrorAndChangesNothing) {
  for (const std::string max : {"max=-1\n", "max=4971\n", "max=99999999999\n"}) {
    board_dir dir;
    const std::string old = max + "message lines:\n*a\n";
    const auto p = post(dir, old, "message=new");
    EXPECT_EQ(p.out, SIZE_ERROR) << max;
    EXPECT_EQ(p.board, old) << max;
  }
  board_dir dir;
  EXPECT_EQ(post(dir, "max=4970\nmessage lines:\n", "message=new").out, posted_page());
}

TEST(Post, MissingBoardGetsTheOpenFailurePageAndCreatesNothing) {
  for (const std::vector<std::string> &words : {std::vector<std::string>{"post"}, {"post", "x"}}) {
    board_dir dir;
    const auto p = post(dir, words.size() == 1 ? "vovadovu.ini" : "x.ini", nullptr, "message=m&cookie=haveit", words);
    EXPECT_EQ(p.out, cannot_open_page());
    EXPECT_EQ(p.status, 0);
    EXPECT_TRUE(dir.list().empty());
  }
}

TEST(Post, JapaneseCodesAllStoreTheSameShiftJis) {
  const std::string name = "山田太郎";
  const std::string text = "日本語のテキストです。カタカナも。";
  const std::string expected = posted_board("", message_line(sjis(name), "", "", sjis(text), "127.0.0.1"), "");
  for (const char *code : {"SHIFT_JIS", "EUC-JP", "ISO-2022-JP", "UTF-8"}) {
    board_dir dir;
    const auto p =
        post(dir, "message lines:\n",
             "name=" + percent_all(from_utf8(name, code)) + "&message=" + percent_all(from_utf8(text, code)));
    EXPECT_EQ(p.board, expected) << code;
  }
}

// A post is converted from one code for all its fields: the code that the form's mark field
// (漢字, sent in the code of the form) tells, or, without it, the code of the whole post
// judged at once. Each word here, posted alone without the mark, is taken for the other code.
TEST(Post, OnePostIsConvertedFromOneCode) {
  const std::string sentence = "日本語のテキストです。";
  struct Row {
    const char *what;
    const char *code; // iconv's name of the post's code
    bool mark;        // the post carries the mark field in that code
    const char *name; // the name and the message, UTF-8
    std::string message;
  };
  const Row rows[] = {
      {"EUC-JP kanji with the mark", "EUC-JP", true, "三屋", "気象庁"},
      {"half-width words with the mark", "CP932", true, "ｵﾏｴﾓﾅｰ", "ﾖﾛｼｸ"},
      {"JIS with the mark", "ISO-2022-JP", true, "三屋", "気象庁"},
      {"EUC-JP-MS IBM kanji with the mark", "EUC-JP-MS", true, "三﨑宏美", "髙橋"},
      {"EUC-JP name beside an EUC-JP message", "EUC-JP", false, "気象庁", sentence},
      {"half-width name beside a Shift_JIS message", "CP932", false, "ｶﾀｶﾅ", sentence},
      {"UTF-8 IBM kanji with the mark", "UTF-8", true, "三﨑宏美", "髙橋"},
      {"UTF-8 half-width words with the mark", "UTF-8", true, "ｵﾏｴﾓﾅｰ", "ﾖﾛｼｸ"},
      {"UTF-8 half-width name beside a UTF-8 message", "UTF-8", false, "ｶﾀｶﾅ", sentence},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    board_dir dir;
    const std::string mark = row.mark ? "kanji=" + percent_all(from_utf8("漢字", row.code)) + "&" : "";
    const auto p = post(dir, "message lines:\n",
                        mark + "name=" + percent_all(from_utf8(row.name, row.code)) +
                            "&message=" + percent_all(from_utf8(row.message, row.code)));
    EXPECT_EQ(
        p.board,
        posted_board(
            "", message_line(from_utf8(row.name, "CP932"), "", "", from_utf8(row.message, "CP932"), "127.0.0.1"), ""));
  }
}

// What a browser sends for a Shift_JIS page: characters outside Shift_JIS as decimal references,
// addresses with "&" in their queries. The board keeps them so that they show as typed, the
// cookie remembers the name, and the form refills it as the character.
TEST(Post, WhatBrowsersSendIsStoredSoItShowsAsTyped) {
  board_dir dir;
  const auto p = post(dir, "message lines:\n",
                      "name=%26%23128512%3B%26%238238%3B&email=&homepage=http%3A%2F%2F"
                      "&message=%26%2312316%3B+https%3A%2F%2Fe.jp%2F%3Fa%3D1%26b%3D2&cookie=haveit");
  EXPECT_EQ(p.board,
            posted_board(
                "",
                message_line(
                    "&#128512;&amp;#8238;", "", "",
                    "&#12316; <A HREF=\"https://e.jp/?a=1&amp;b=2\" REL=\"nofollow ugc\">https://e.jp/?a=1&amp;b=2</A>",
                    "127.0.0.1"),
                ""));
  EXPECT_TRUE(p.out.starts_with("Set-Cookie: vovadovu=[name]%26%23%31%32%38%35%31%32%3b%26%23%38%32%33%38%3b+"))
      << p.out;
  const std::string cookie = p.out.substr(12, p.out.find(';') - 12);
  const cgi_response page = run_web(dir, {}, {{"SCRIPT_NAME", "/bbs.cgi"}, {"HTTP_COOKIE", cookie}});
  EXPECT_NE(page.out.find("NAME=\"name\" ID=\"name\" VALUE=\"&#128512;&amp;#8238;\""), std::string::npos) << cookie;
}

// A script posts UTF-8 as it stands, unescaped and without the mark: the name and the message
// are stored as typed, an emoji as its reference, and the cookie refills the name as typed.
TEST(Post, Utf8FromAToolArrivesAsTyped) {
  board_dir dir;
  const auto p =
      post(dir, "message lines:\n", "name=山田太郎&email=&homepage=&message=こんにちは、テストです😀&cookie=haveit");
  EXPECT_EQ(
      p.board,
      posted_board(
          "", message_line(sjis("山田太郎"), "", "", sjis("こんにちは、テストです") + "&#128512;", "127.0.0.1"), ""));
  EXPECT_TRUE(p.out.starts_with("Set-Cookie: vovadovu=[name]%8e%52%93%63%91%be%98%59+")) << p.out;
  const std::string cookie = p.out.substr(12, p.out.find(';') - 12);
  const cgi_response page = run_web(dir, {}, {{"SCRIPT_NAME", "/bbs.cgi"}, {"HTTP_COOKIE", cookie}});
  EXPECT_NE(page.out.find("NAME=\"name\" ID=\"name\" VALUE=\"" + sjis("山田太郎") + "\""), std::string::npos) << cookie;
}

TEST(Post, HostileFieldsComeOutAsEntitiesNeverMarkupOrHeaders) {
  struct row {
    std::string body;
    std::map<std::string, std::string> env;
    std::string line; // the stored message line
  };
  const std::string ADDR = "127.0.0.1";
  const std::vector<row> rows = {
      {"name=%3Cb%3E%22%26%27x%3C%2Fb%3E", {}, message_line("&lt;b&gt;&quot;&amp;'x&lt;/b&gt;", "", "", "", ADDR)},
      {"name=a%0D%0ASet-Cookie:+evil=1%0D%0A%0D%0A<b>",
       {},
       message_line("a<BR>Set-Cookie: evil=1<BR><BR>&lt;b&gt;", "", "", "", ADDR)},
      {"email=%22%3E%3Cscript%3Ex%3C/script%3E",
       {},
       message_line("",
                    "<A HREF=\"mailto:&quot;&gt;&lt;script&gt;x&lt;/script&gt;\" REL=\"nofollow "
                    "ugc\">&quot;&gt;&lt;script&gt;x&lt;/script&gt;</A>",
                    "", "", ADDR)},
      {"homepage=http://x/%22+onmouseover=%22alert(1)",
       {},
       message_line("", "",
                    sjis("ホームページ: ") + "<A HREF=\"http://x/&quot; onmouseover=&quot;alert(1)\" REL=\"nofollow "
                                             "ugc\">http://x/&quot; onmouseover=&quot;alert(1)</A>",
                    "", ADDR)},
      // Only web addresses become links: a script address is shown as text.
      {"homepage=javascript:alert(1)",
       {},
       message_line("", "", sjis("ホームページ: ") + "javascript:alert(1)", "", ADDR)},
      {"homepage=HTTPS://x/",
       {},
       message_line("", "", sjis("ホームページ: ") + "<A HREF=\"HTTPS://x/\" REL=\"nofollow ugc\">HTTPS://x/</A>", "",
                    ADDR)},
      {"message=%3Cscript%3Ealert(%22x%26y%22)%3C/script%3E%0D%0Aa%0Db%0A%0Dc",
       {},
       plain_line("&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt;<BR>a<BR>b<BR><BR>c")},
      {"message=http://a/%22%3E%3Cscript%3E",
       {},
       plain_line("<A HREF=\"http://a/\" REL=\"nofollow ugc\">http://a/</A>&quot;&gt;&lt;script&gt;")},
      {"message=m",
       {{"REMOTE_HOST", "<h>\"&\r\nX-Evil: 1"}, {"HTTP_USER_AGENT", "Mozilla \"<x>\"\nY & Z\r"}},
       message_line("", "", "", "m",
                    "&lt;h&gt;&quot;&amp;<BR>X-Evil: 1 &lt;- Mozilla &quot;&lt;x&gt;&quot;<BR>Y &amp; Z<BR>")},
      {"message=m", {{"REMOTE_HOST", ""}, {"HTTP_USER_AGENT", ""}}, message_line("", "", "", "m", "")},
  };
  for (const auto &row : rows) {
    board_dir dir;
    auto env = WEB;
    for (const auto &[k, v] : row.env) env[k] = v;
    const std::string old = "message lines:\n*old\n";
    const auto q = post(dir, "vovadovu.ini", &old, row.body, {"post"}, env);
    EXPECT_EQ(q.out, posted_page()) << row.body;
    EXPECT_EQ(q.board, posted_board("", row.line, "*old\n")) << row.body;
  }
  // A name that tries to add a header line stays inside the cookie's percent-encoding.
  board_dir dir;
  const auto p = post(dir, "message lines:\n",
                      "name=a%0D%0ASet-Cookie:+evil=1%0D%0A%0D%0A<b>&email=&homepage=&message=m&cookie=haveit");
  const std::string header = p.out.substr(0, p.out.find("\n\n") + 1);
  EXPECT_EQ(header, "Set-Cookie: vovadovu=[name]%61%0a%53%65%74%2d%43%6f%6f%6b%69%65%3a%20%65%76%69%6c%3d%31%0a%0a%3c"
                    "%62%3e+[email]+[homepage]; expires=@EXPIRES@ 08:00:00 GMT; path=/; SameSite=Lax; HttpOnly;\n" +
                        PAGE_LINES);
}

} // namespace
