// The owner's defences of a public board, through the real program: each setting on, off and at
// its bounds, judged on the post as the board shows it; a refused post leaves the board byte for
// byte as it was, logs one line naming the rule (never the text) and gets the rejection page
// with the rule's reason, the cookie still set when asked for; the origin a new message line
// records; and two posts at once, of which a rule on the newest messages lets only one pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/texts.h"
#include "bbs_config.h"
#include "cgi_run.h"
#include "expected_pages.h"
#include "text.h"

namespace {

const std::string BOARD = "vovadovu.ini";
const std::string MARKER = "message lines:\n";
const std::string ADDR = "192.0.2.7";
const std::string OLD = "*old message\n";

// A web server's request, from ADDR unless the test says otherwise; the server's zone is not Japan's.
std::map<std::string, std::string> web(const std::map<std::string, std::string> &extra = {}) {
  std::map<std::string, std::string> env = {{"SCRIPT_NAME", "/cgi-bin/bbs.cgi"}, {"TZ", "UTC0"}, {"REMOTE_ADDR", ADDR}};
  for (const auto &[k, v] : extra) env[k] = v;
  return env;
}

// The rule that refuses a post: the key its log line names and the reason its page gives.
struct rule {
  const char *key;
  const char *reason;
};
const rule LINKS{"links_max", T_RULE_LINKS};
const rule JAPANESE{"need_japanese", T_RULE_JAPANESE};
const rule DENY{"deny", T_RULE_DENY};
const rule INTERVAL{"interval", T_RULE_INTERVAL};
const rule REPEAT{"repeat", T_RULE_REPEAT};
const rule EMPTY{"empty", T_RULE_EMPTY};

std::string rejected(const char *reason) {
  return HEAD +
         "</HEAD><BODY BGCOLOR=\"#FF7F7F\" TEXT=\"#000000\">\n\n"
         "<P><FONT COLOR=\"#0000DF\" SIZE=\"+3\"><STRONG>?</STRONG></FONT></P>\n<P>" +
         reason + "</P>\n" + CREDITS + "</BODY>\n</HTML>\n";
}

// The posting form as a browser sends it, each field's bytes as typed (Shift_JIS unless a case
// says otherwise); an absent field is not sent at all. The home page starts as the form's "http://".
struct form {
  std::optional<std::string> name = "taro";
  std::optional<std::string> email = "";
  std::optional<std::string> homepage = "http://";
  std::optional<std::string> message = "an ordinary message";
};

form says(const std::string &message) {
  form f;
  f.message = message;
  return f;
}

std::string encoded(const form &f) {
  std::string body;
  const std::pair<const char *, const std::optional<std::string> *> fields[] = {
      {"name", &f.name}, {"email", &f.email}, {"homepage", &f.homepage}, {"message", &f.message}};
  for (const auto &[key, value] : fields)
    if (value->has_value()) body += std::string(key) + "=" + percent_all(**value) + "&";
  return body + "cookie=haveit";
}

// One post and the board around it.
struct outcome {
  form sent;
  cgi_response r;
  std::string before;
  std::string after;
};

outcome submit(const board_dir &dir, const form &f, const std::map<std::string, std::string> &env = web()) {
  outcome o;
  o.sent = f;
  o.before = dir.read(BOARD);
  const std::string body = encoded(f);
  auto e = env;
  e["CONTENT_LENGTH"] = std::to_string(body.size());
  o.r = run_web(dir, {"post"}, e, body);
  o.after = dir.read(BOARD);
  return o;
}

// The answer after the cookie line that every post wanting its author remembered gets first,
// refused or not (the cookie holds name, e-mail and home page: without all three there is none).
::testing::AssertionResult answer_after_cookie(const outcome &o, const std::string &page) {
  const bool cookie = o.sent.name && o.sent.email && o.sent.homepage;
  std::string out = o.r.out;
  if (cookie) {
    if (!out.starts_with("Set-Cookie: vovadovu=[name]"))
      return ::testing::AssertionFailure() << "no cookie line: " << out.substr(0, 80);
    out = out.substr(out.find('\n') + 1);
  }
  if (out != page) return ::testing::AssertionFailure() << "answer:\n" << out;
  return ::testing::AssertionSuccess();
}

// Refused by r: the rejection page with its reason, the board byte for byte as it was, and one
// log line that names the rule and the origin and holds none of the posted text.
::testing::AssertionResult refused_by(const outcome &o, const rule &r, const std::string &origin = ADDR) {
  if (o.r.status != 0) return ::testing::AssertionFailure() << "exit status " << o.r.status;
  if (o.after != o.before) return ::testing::AssertionFailure() << "the board changed:\n" << o.after;
  if (auto page = answer_after_cookie(o, rejected(r.reason)); !page) return page;
  const std::string &err = o.r.err;
  if (err.empty() || err.find('\n') != err.size() - 1)
    return ::testing::AssertionFailure() << "not one log line: " << testing::PrintToString(err);
  if (err.find(std::string(" ") + r.key + "= ") == std::string::npos || !err.ends_with(" " + origin + "\n"))
    return ::testing::AssertionFailure() << "the log line does not name " << r.key << "= and " << origin << ": " << err;
  for (const auto *field : {&o.sent.name, &o.sent.email, &o.sent.homepage, &o.sent.message})
    if (field->has_value() && (*field)->size() >= 4 && **field != "http://" && err.find(**field) != std::string::npos)
      return ::testing::AssertionFailure() << "the log line holds the post's text: " << err;
  return ::testing::AssertionSuccess();
}

// A board without the counter line right before its marker, and the counter it held there (1
// without one).
std::string without_counter(const std::string &board, long long *next) {
  *next = 1;
  const auto marker = board.find(MARKER);
  if (marker == std::string::npos || marker == 0) return board;
  const auto before = marker < 2 ? std::string::npos : board.rfind('\n', marker - 2);
  const size_t from = before == std::string::npos ? 0 : before + 1;
  const std::string line = board.substr(from, marker - 1 - from);
  if (!line.starts_with("number=") || line.size() < 8) return board;
  *next = std::stoll(line.substr(7));
  return board.substr(0, from) + board.substr(marker);
}

// The new message line a stored post put right after the marker, or "" when the board is not the
// old one with exactly that line more there, numbered with the board's counter, and the counter
// one higher.
std::string new_line(const outcome &o) {
  long long number = 0;
  long long next = 0;
  const std::string before = without_counter(o.before, &number);
  const std::string after = without_counter(o.after, &next);
  const auto at = before.find(MARKER);
  if (at == std::string::npos || next != number + 1) return "";
  const size_t from = at + MARKER.size();
  if (after.size() <= before.size() || after.compare(0, from, before, 0, from) != 0 ||
      !after.ends_with(before.substr(from)))
    return "";
  const std::string line = after.substr(from, after.size() - before.size());
  return line.starts_with(numbered(number, "*<TD")) && line.find('\n') == line.size() - 1 ? line : "";
}

::testing::AssertionResult stored(const outcome &o) {
  if (o.r.status != 0) return ::testing::AssertionFailure() << "exit status " << o.r.status;
  if (auto page = answer_after_cookie(o, posted_page()); !page) return page;
  if (!o.r.err.empty()) return ::testing::AssertionFailure() << "logged: " << o.r.err;
  if (new_line(o).empty()) return ::testing::AssertionFailure() << "not one new message line:\n" << o.after;
  return ::testing::AssertionSuccess();
}

// What the message line records after "接続： ": the origin, and the browser after " &lt;- ".
std::string recorded(const std::string &line) {
  const std::string open = sjis("<EM>接続： ");
  const std::string close = " </EM></FONT>\n";
  const auto at = line.rfind(open);
  if (at == std::string::npos || !line.ends_with(close)) return "<none>";
  return line.substr(at + open.size(), line.size() - at - open.size() - close.size());
}

// One post to a board of its own: the settings before the marker, the old message, and lines
// after the messages. refused is null for a post that is stored.
struct row {
  std::string settings;
  form f;
  const rule *refused;
  std::string after = "";
};

std::string what(const row &r) {
  return testing::PrintToString(r.settings + r.after) + " " +
         testing::PrintToString(r.f.name.value_or("-") + "|" + r.f.email.value_or("-") + "|" +
                                r.f.homepage.value_or("-") + "|" + r.f.message.value_or("-"));
}

void check_rows(const std::vector<row> &rows) {
  for (const auto &r : rows) {
    board_dir dir;
    dir.write(BOARD, r.settings + MARKER + OLD + r.after);
    const outcome o = submit(dir, r.f);
    if (r.refused != nullptr) {
      EXPECT_TRUE(refused_by(o, *r.refused)) << what(r);
    } else {
      EXPECT_TRUE(stored(o)) << what(r);
    }
  }
}

form with_name(const std::string &name) {
  form f;
  f.name = name;
  return f;
}
form with_email(const std::string &email) {
  form f;
  f.email = email;
  return f;
}
form with_homepage(const std::string &homepage, const std::string &message = "an ordinary message") {
  form f;
  f.homepage = homepage;
  f.message = message;
  return f;
}

TEST(PostRules, LinksMaxCountsTheAddressesShownInNameBodyAndHomePage) {
  const std::string two = "see http://a.example/ and http://b.example/";
  const std::string three = two + " and www.c.example";
  check_rows({
      // Off: absent, empty, not a number, below zero.
      {"", says(three), nullptr},
      {"links_max=\n", says(three), nullptr},
      {"links_max=many\n", says(three), nullptr},
      {"links_max=-1\n", says(three), nullptr},
      // links_max=0: no address at all.
      {"links_max=0\n", says("no address here"), nullptr},
      {"links_max=0\n", says("see http://a.example/"), &LINKS},
      {"links_max=0\n", says("see https://a.example/"), &LINKS},
      {"links_max=0\n", says("see ftp://a.example/"), &LINKS},
      {"links_max=0\n", says("see www.a.example"), &LINKS},
      {"links_max=0\n", says("SEE WWW.A.EXAMPLE"), &LINKS},
      {"links_max=0\n", says("see HTTPS://A.EXAMPLE/"), &LINKS},
      {"links_max=0\n", says(sjis("日本語www.a.example")), &LINKS}, // right after a double-byte character
      // References the board shows as the characters they name count as those characters.
      {"links_max=0\n", says("see &#104;ttp://a.example/"), &LINKS},
      {"links_max=0\n", says("see &#119;&#87;w.a.example"), &LINKS},
      // An e-mail address is no web address, not even with "www." in it; nor a word that ends in "www".
      {"links_max=0\n", says("mail me: me@www.a.example"), nullptr},
      {"links_max=0\n", says("awww.a.example"), nullptr},
      {"links_max=0\n", with_email("me@www.a.example"), nullptr},
      // The home page the form starts with, left as it is, names no address; any other does.
      {"links_max=0\n", with_homepage("http://"), nullptr},
      {"links_max=0\n", with_homepage("HTTP://"), nullptr},
      {"links_max=0\n", with_homepage("http://h.example/"), &LINKS},
      {"links_max=0\n", with_homepage("www.h.example"), &LINKS},
      {"links_max=0\n", with_homepage("www.h.x"), nullptr}, // too short for the line to show it
      {"links_max=0\n", with_name("http://n.example/"), &LINKS},
      {"links_max=0\n", with_name("www.n.example"), &LINKS},
      // links_max=1: exactly one passes, wherever it stands; a second one anywhere is refused.
      {"links_max=1\n", says("see http://a.example/"), nullptr},
      {"links_max=1\n", says("see http://www.a.example/"), nullptr}, // one address, not two
      {"links_max=1\n", says(two), &LINKS},
      {"links_max=1\n", says("see http://a.example/ www.b.example"), &LINKS},
      // The board ends a link at a comma, so the address after it is a second link.
      {"links_max=1\n", says("see http://a.example/,http://b.example/"), &LINKS},
      {"links_max=1\n", says("see http://a.example/,www.b.example"), &LINKS},
      {"links_max=1\n", with_homepage("http://h.example/"), nullptr},
      {"links_max=1\n", with_homepage("http://h.example/", "see http://a.example/"), &LINKS},
      {"links_max=1\n", with_homepage("http://", "see http://a.example/"), nullptr},
      {"links_max=1\n", form{"http://n.example/", "", "http://", "see http://a.example/"}, &LINKS},
      // links_max=2: two pass, three do not.
      {"links_max=2\n", says(two), nullptr},
      {"links_max=2\n", says(three), &LINKS},
      {"links_max= 2\n", says(three), &LINKS},
  });
}

// The links a stored message line holds, e-mail links left out.
int web_links(const std::string &line) {
  int n = 0;
  const std::string open = "<A HREF=\"";
  for (auto at = line.find(open); at != std::string::npos; at = line.find(open, at + 1))
    if (line.compare(at + open.size(), 7, "mailto:") != 0) n++;
  return n;
}

// Whatever the board makes links of counts link by link: the board cuts a long address into
// links of at most 298 bytes, each one clickable, so padding an address to that length must not
// hide the next one; nor may character references that pad it in fewer shown bytes.
TEST(PostRules, LinksMaxCountsEveryLinkTheBoardMakes) {
  const std::string a = "http://a.example/?";
  const auto refs = [](int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += "&#97;";
    return s;
  };
  const std::vector<std::string> bodies = {
      "see http://a.example/ and http://b.example/",
      "http://a.example/http://b.example/",
      "xhttp://a.example/,ftp://b.example/",
      sjis("リンク") + "http://a.example/" + sjis("と") + "https://b.example/",
      a + std::string(298 - a.size(), 'x') + "http://b.example/",
      a + std::string(298 - a.size(), 'x') + "http://b.example/" + std::string(281, 'y') + "http://c.example/",
      a + std::string(297 - a.size(), 'x') + "http://b.example/",
      a + refs(56) + "http://b.example/",
      a + refs(55) + "xxhttp://b.example/",
  };
  for (const auto &body : bodies) {
    board_dir dir;
    dir.write(BOARD, MARKER);
    const outcome plain = submit(dir, says(body));
    ASSERT_TRUE(stored(plain)) << body;
    const int links = web_links(new_line(plain));
    ASSERT_GE(links, 1) << body;
    for (const int most : {links, links - 1}) {
      dir.write(BOARD, "links_max=" + std::to_string(most) + "\n" + MARKER);
      const outcome o = submit(dir, says(body));
      if (most < links) {
        EXPECT_TRUE(refused_by(o, LINKS)) << links << " links, links_max=" << most << ": " << body;
      } else {
        EXPECT_TRUE(stored(o)) << links << " links, links_max=" << most << ": " << body;
      }
    }
  }
}

TEST(PostRules, NeedJapaneseWantsKanaInTheBodyAsTheBoardShowsIt) {
  const std::string on = "need_japanese=1\n";
  check_rows({
      {"", says("English only"), nullptr},
      {"need_japanese=\n", says("English only"), nullptr},
      {"need_japanese=0\n", says("English only"), nullptr},
      {"need_japanese=2\n", says("English only"), nullptr},
      {"need_japanese=yes\n", says("English only"), nullptr},
      {on, says(sjis("こんにちは")), nullptr},
      {on, says(sjis("カタカナ")), nullptr},
      {on, says(sjis("ﾃｽﾄﾃﾞｽ")), nullptr},
      {on, says(sjis("漢字と仮名 and English")), nullptr},
      {on, says("&#12354;&#12356;"), nullptr}, // shown as hiragana
      // The board takes EUC-JP and JIS too, and judges what they are converted to.
      {on, says(from_utf8("ひらがなです", "EUC-JP")), nullptr},
      {on, says(from_utf8("カタカナです", "ISO-2022-JP")), nullptr},
      {on, says(sjis("漢字")), &JAPANESE},
      {on, says("English only"), &JAPANESE},
      {on, says(sjis("Привет, мир")), &JAPANESE}, // Cyrillic from a Shift_JIS form
      {on, says("&#1055;&#1088;&#1080;"), &JAPANESE},
      {on, form{sjis("たろう"), "", "http://", "English only"}, &JAPANESE}, // only the body counts
      // UTF-8 posted as it is, as bots and scripts post: judged as converted. Russian and
      // Chinese hold no kana and are still refused; Japanese now holds its kana and passes.
      {on, says("Привет, мир"), &JAPANESE},
      {on, says("你好世界"), &JAPANESE},
      {on, says("こんにちは、日本語です"), nullptr},
      {on, says("テスト"), nullptr},
      {on, says("ｱｲｳｴｵ"), nullptr},
      // UTF-8 that the judgement cannot take (a surrogate) stays as sent: still refused.
      {on,
       says("\xED\xA0\x80"
            "テスト"),
       &JAPANESE},
  });
}

TEST(PostRules, DenyFindsItsWordsInEveryFieldWhateverTheirCase) {
  const std::string on = "deny=viagra casino\n";
  check_rows({
      {"", says("buy viagra"), nullptr},
      {"deny=\n", says("buy viagra"), nullptr},
      {"deny=   \n", says("buy viagra"), nullptr},
      {on, says("an ordinary message"), nullptr},
      {on, says("buy viagra"), &DENY},
      {on, says("BUY VIAGRA"), &DENY},
      {on, says("buy v&#105;agra"), &DENY},
      {on, says("buy v&#73;AGRA"), &DENY},
      {on, says("Online Casino!"), &DENY},
      {on, says("via gra, vi-agra, viagr"), nullptr},
      {on, with_name("ViagraMan"), &DENY},
      {on, with_email("viagra@a.example"), &DENY},
      {on, with_homepage("http://casino.example/"), &DENY},
      {"deny=  viagra   casino \n", says("casino"), &DENY},
      {"DENY=viagra\n", says("buy viagra"), &DENY},
      {"deny=VIAGRA\n", says("buy viagra"), &DENY},
      // Japanese words, on character boundaries: "ビ" is 83 72, and its second byte is no "r".
      {"deny=" + sjis("出会い") + "\n", says(sjis("出会い系サイト")), &DENY},
      {"deny=" + sjis("出会い") + "\n", says(sjis("出会う")), nullptr},
      // "カ" is 83 4A: a word's second bytes are not letters to fold.
      {"deny=" + sjis("カジノ") + "\n", says(sjis("オンラインカジノ")), &DENY},
      {"deny=Casino " + sjis("カジノ") + "\n", says(sjis("ネットCASINO")), &DENY},
      {"deny=r\n", form{"Ken", "", "http://", sjis("ビデオ")}, nullptr},
      {"deny=r\n", form{"Ken", "", "http://", "Rx"}, &DENY},
      // The home page the form starts with is not shown: it holds none of the words.
      {"deny=http://\n", says("an ordinary message"), nullptr},
      {"deny=http://\n", with_homepage("http://h.example/"), &DENY},
  });
}

TEST(PostRules, EmptyRefusesABodyOfNothingButSpacesAndLineBreaks) {
  const std::string on = "empty=0\n";
  form absent;
  absent.message.reset();
  check_rows({
      {"", says(""), nullptr},
      {"", absent, nullptr},
      {"empty=\n", says(""), nullptr},
      {"empty=1\n", says(""), nullptr},
      {"empty=no\n", says(""), nullptr},
      {on, absent, &EMPTY},
      {on, says(""), &EMPTY},
      {on, says("   "), &EMPTY},
      {on, says(sjis("　　")), &EMPTY},
      {on, says("\r\n\r\n"), &EMPTY},
      {on, says(" \r\n" + sjis("　") + "\n \r"), &EMPTY},
      {on, says("&#12288;&#32;"), &EMPTY}, // shown as an ideographic space and a space
      {"EMPTY=0\n", says(" "), &EMPTY},
      {"empty= 0\n", says(" "), &EMPTY},
      {on, says("a"), nullptr},
      {on, says("."), nullptr},
      {on, says(" \r\n.\r\n "), nullptr},
      {on, says(sjis("あ")), nullptr},
      {on, says("&#12354;"), nullptr},
  });
}

TEST(PostRules, KeysIgnoreLetterCaseAndTheLastOccurrenceWinsWhereverItStands) {
  const std::string link = "see http://a.example/";
  check_rows({
      {"LINKS_MAX=0\n", says(link), &LINKS},
      {"Links_Max=0\n", says(link), &LINKS},
      {"NEED_JAPANESE=1\n", says("English only"), &JAPANESE},
      {"links_max=0\nlinks_max=5\n", says(link), nullptr},
      {"links_max=5\nLINKS_MAX=0\n", says(link), &LINKS},
      {"links_max=0\nlinks_max=\n", says(link), nullptr}, // the last one is empty: off
      {"deny=viagra\ndeny=casino\n", says("buy viagra"), nullptr},
      {"deny=viagra\ndeny=casino\n", says("casino"), &DENY},
      // A setting after the messages counts too; one in a comment does not.
      {"", says(link), &LINKS, "links_max=0\n"},
      {"links_max=0\n", says(link), nullptr, "links_max=9\n"},
      {";links_max=0\n", says(link), nullptr},
  });
}

// Every rule a post breaks is not reported: the first of them is, with one log line.
TEST(PostRules, APostBreakingSeveralRulesGetsOneReason) {
  const std::string all = "need_japanese=1\nlinks_max=0\ndeny=casino\nempty=0\n";
  check_rows({
      {all, says(""), &EMPTY},
      {all, says("casino http://a.example/"), &LINKS},
      {all, says("casino"), &DENY},
      {all, says("English only"), &JAPANESE},
      {all, says(sjis("こんにちは")), nullptr},
  });
}

// A sequence of posts to one board, each from its own environment, with what becomes of it.
struct step {
  form f;
  std::map<std::string, std::string> env;
  const rule *refused;
  std::string origin = ADDR; // the log line's origin
};

void check_sequence(const std::string &board, const std::vector<step> &steps) {
  board_dir dir;
  dir.write(BOARD, board);
  int k = 0;
  for (const auto &s : steps) {
    const outcome o = submit(dir, s.f, web(s.env));
    if (s.refused != nullptr) {
      EXPECT_TRUE(refused_by(o, *s.refused, s.origin)) << board << " step " << k;
    } else {
      EXPECT_TRUE(stored(o)) << board << " step " << k;
    }
    k++;
  }
}

form post_of(const std::string &name, const std::string &message) {
  form f;
  f.name = name;
  f.message = message;
  return f;
}

TEST(PostRules, RepeatRefusesTheNameAndBodyOfOneOfTheNewestMessages) {
  const std::string board = "repeat=2\n" + MARKER;
  check_sequence(board,
                 {
                     {post_of("taro", "hello there"), {}, nullptr},
                     {post_of("taro", "hello there"), {}, &REPEAT},
                     {post_of("taro", "hello there"), {{"REMOTE_ADDR", "198.51.100.1"}}, &REPEAT, "198.51.100.1"},
                     {post_of("jiro", "hello there"), {}, nullptr}, // another name
                     {post_of("Taro", "hello there"), {}, nullptr}, // names are compared as stored
                     {post_of("taro", "hello there!"), {}, nullptr},
                     // The newest two are now Taro's and the one with "!": taro's first is third.
                     {post_of("taro", "hello there"), {}, nullptr},
                     {post_of("taro", "hello there!"), {}, &REPEAT}, // the second newest
                 });
  // The same text in another code is the same message once stored; comments and empty lines
  // between the messages are not messages.
  const std::string name = sjis("山田");
  const std::string text = sjis("こんにちは");
  check_sequence(board,
                 {
                     {post_of(name, text), {}, nullptr},
                     {post_of(from_utf8("山田", "EUC-JP"), from_utf8("こんにちは", "EUC-JP")), {}, &REPEAT},
                     {post_of(from_utf8("山田", "ISO-2022-JP"), from_utf8("こんにちは", "ISO-2022-JP")), {}, &REPEAT},
                 });
  board_dir dir;
  dir.write(BOARD, board);
  const outcome first = submit(dir, post_of("taro", "hello there"));
  ASSERT_TRUE(stored(first));
  const std::string line = new_line(first);
  for (const auto &[between, refused] : std::vector<std::pair<std::string, bool>>{
           {"; a comment\n\n", true}, {"*other\n", true}, {"*other\n;c\n*other2\n", false}}) {
    dir.write(BOARD, "repeat=2\n" + counter_line(2) + MARKER + between + line); // line is message 1
    const outcome o = submit(dir, post_of("taro", "hello there"));
    if (refused) {
      EXPECT_TRUE(refused_by(o, REPEAT)) << between;
    } else {
      EXPECT_TRUE(stored(o)) << between;
    }
  }
  // Off: zero, empty or not a number.
  for (const std::string setting : {"repeat=0\n", "repeat=\n", "repeat=x\n", ""})
    check_sequence(setting + MARKER,
                   {{post_of("taro", "hello"), {}, nullptr}, {post_of("taro", "hello"), {}, nullptr}});
}

TEST(PostRules, IntervalRefusesAnOriginThatPostedWithinTheWindow) {
  const std::map<std::string, std::string> other = {{"REMOTE_ADDR", "198.51.100.1"}};
  check_sequence("interval=60\n" + MARKER,
                 {
                     {says("first"), {}, nullptr},
                     {says("second"), {}, &INTERVAL},
                     {says("from elsewhere"), other, nullptr},
                     // The origin's own message is the second newest now: still within the window.
                     {says("third"), {}, &INTERVAL},
                     // REMOTE_HOST is the origin when the server sets it, whatever the address.
                     {says("by name"), {{"REMOTE_HOST", "pc1.example"}}, nullptr},
                     {says("by name again"),
                      {{"REMOTE_HOST", "pc1.example"}, {"REMOTE_ADDR", "203.0.113.9"}},
                      &INTERVAL,
                      "pc1.example"},
                     {says("other name"), {{"REMOTE_HOST", "pc2.example"}}, nullptr},
                 });
  // The browser's name after the origin is not part of it.
  check_sequence("interval=60\n" + MARKER, {
                                               {says("first"), {{"HTTP_USER_AGENT", "Mozilla/5.0 (X11)"}}, nullptr},
                                               {says("second"), {{"HTTP_USER_AGENT", "curl/8.0"}}, &INTERVAL},
                                               {says("third"), {}, &INTERVAL},
                                           });
  check_sequence("interval=60\norigin=address\n" + MARKER, {
                                                               {says("first"), {}, nullptr},
                                                               {says("second"), {}, &INTERVAL},
                                                               {says("from elsewhere"), other, nullptr},
                                                           });
  // Without origins on the lines every poster is one.
  check_sequence("interval=60\norigin=none\n" + MARKER,
                 {
                     {says("first"), {}, nullptr},
                     {says("from elsewhere"), other, &INTERVAL, "198.51.100.1"},
                     {says("by name"), {{"REMOTE_HOST", "pc1.example"}}, &INTERVAL, "pc1.example"},
                 });
  // Off: zero, empty or not a number.
  for (const std::string setting : {"interval=0\n", "interval=\n", "interval=soon\n", ""})
    check_sequence(setting + MARKER, {{says("first"), {}, nullptr}, {says("second"), {}, nullptr}});
}

// A message line's date stamp names only its minute: the line counts as posted at the minute's
// last second. A real stored line, its stamp rewritten to a minute some time ago, decides the
// next post from the same origin by the window's length.
TEST(PostRules, IntervalReadsTheDateStampAsTheEndOfItsMinute) {
  board_dir dir;
  dir.write(BOARD, MARKER);
  const outcome first = submit(dir, says("first"));
  ASSERT_TRUE(stored(first));
  const std::string line = new_line(first);
  const std::string stamp_open = "<STRONG>";
  const auto stamp_at = line.find(stamp_open) + stamp_open.size();
  const auto stamp_end = line.find("</STRONG>", stamp_at);
  ASSERT_NE(stamp_end, std::string::npos);

  for (const int minutes_ago : {3, 30, 60 * 24 * 400, -2, -60 * 5}) {
    const time_t t0 = time(nullptr);
    const time_t minute = (t0 + 9 * 3600) / 60 * 60 - 9 * 3600 - minutes_ago * 60; // its first second
    const long since_end = static_cast<long>(t0 - (minute + 59));                  // at t0, at least
    std::string old = line;
    old.replace(stamp_at, stamp_end - stamp_at, japan_stamp(minute));
    struct window {
      long seconds;
      bool refused; // by a program that took at most 30 seconds to read the clock
    };
    std::vector<window> windows = {
        {since_end, false}, {since_end - 30, false}, {since_end + 30, true}, {since_end + 59 + 30, true}};
    // A stamp of a minute yet to come (the clock was put back, the board came from a server whose
    // clock ran ahead) says nothing of when its poster posted: it holds nobody off.
    if (since_end < 0) windows = {{60, false}, {86400, false}};
    for (const window w : windows) {
      dir.write(BOARD, "interval=" + std::to_string(w.seconds) + "\n" + counter_line(2) + MARKER + old);
      const outcome o = submit(dir, says("again"));
      if (w.refused) {
        EXPECT_TRUE(refused_by(o, INTERVAL)) << minutes_ago << " minutes ago, interval " << w.seconds;
      } else {
        EXPECT_TRUE(stored(o)) << minutes_ago << " minutes ago, interval " << w.seconds;
      }
    }
  }
}

TEST(PostRules, OriginChoosesWhatTheNewMessageLineRecordsAndOldLinesStay) {
  const std::string old_line =
      sjis("*<TD>old</TD><EM>接続： 10.0.0.1 &lt;- OldBrowser/1.0 </EM></FONT>\n;a comment\n*<TD>older</TD>\n");
  const std::map<std::string, std::string> browser = {{"HTTP_USER_AGENT", "Mozilla/5.0 (X11)"}};
  const std::map<std::string, std::string> host = {{"HTTP_USER_AGENT", "Mozilla/5.0 (X11)"},
                                                   {"REMOTE_HOST", "pc1.example"}};
  const std::string full = ADDR + " &lt;- Mozilla/5.0 (X11)";
  struct origin_row {
    std::string settings;
    std::map<std::string, std::string> env;
    std::string recorded;
  };
  const std::vector<origin_row> rows = {
      {"", browser, full},
      {"origin=full\n", browser, full},
      {"origin=\n", browser, full},
      {"origin=everything\n", browser, full},
      {"origin=full\n", {}, ADDR},
      {"origin=full\n", host, "pc1.example &lt;- Mozilla/5.0 (X11)"},
      {"origin=address\n", browser, ADDR},
      {"ORIGIN=Address\n", host, "pc1.example"},
      {"origin=none\n", browser, ""},
      {"origin=NONE\n", host, ""},
      {"origin= none \n", host, ""}, // spaces around the word, as around a number
      {"origin=  address\n", host, "pc1.example"},
      {"origin=nonesuch\n", browser, full},
      {"origin=address\norigin=none\n", browser, ""},
      {"origin=none\norigin=full\n", browser, full},
  };
  for (const auto &r : rows) {
    board_dir dir;
    dir.write(BOARD, r.settings + MARKER + old_line);
    const outcome o = submit(dir, says("hello"), web(r.env));
    ASSERT_TRUE(stored(o)) << r.settings;
    EXPECT_EQ(recorded(new_line(o)), r.recorded) << r.settings;
    EXPECT_TRUE(o.after.ends_with(MARKER + new_line(o) + old_line)) << r.settings;
  }
}

// ---- Two posts at once --------------------------------------------------------------------

struct waiting_run {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts a post that waits at gate, before it runs the program, until the test lets it go.
waiting_run start_at_gate(const board_dir &dir, int gate, const form &f,
                          const std::map<std::string, std::string> &env) {
  const std::string body = encoded(f);
  const int in = memfd_create("stdin", MFD_CLOEXEC);
  waiting_run w;
  w.out = memfd_create("stdout", MFD_CLOEXEC);
  w.err = memfd_create("stderr", MFD_CLOEXEC);
  if (in < 0 || w.out < 0 || w.err < 0 || write(in, body.data(), body.size()) != static_cast<ssize_t>(body.size()))
    throw std::runtime_error("memfd");
  lseek(in, 0, SEEK_SET);
  std::vector<std::string> args = {dir.file("bbs.cgi"), "post"};
  std::vector<std::string> envs = {"CONTENT_LENGTH=" + std::to_string(body.size())};
  for (const auto &[k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  w.pid = fork();
  if (w.pid == 0) {
    dup2(in, 0);
    dup2(w.out, 1);
    dup2(w.err, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    char go = 0;
    while (read(gate, &go, 1) < 0 && errno == EINTR) {
    }
    execve(BBS_CGI, argv.data(), envp.data());
    _exit(127);
  }
  close(in);
  return w;
}

cgi_response finish_run(waiting_run &w) {
  int wstatus = 0;
  while (waitpid(w.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  cgi_response r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = slurp(w.out);
  r.err = slurp(w.err);
  close(w.out);
  close(w.err);
  return r;
}

// The rules judge the board as loaded under the rewrite's lock: of two posts let go at the same
// instant, one is stored and the other, judged on the board with that one in it, is refused.
TEST(PostRules, OfTwoPostsAtOnceARuleOnTheNewestMessagesLetsOnlyOnePass) {
  constexpr int ROUNDS = 60;
  struct race {
    std::string settings;
    form a, b;
    std::map<std::string, std::string> env_a, env_b;
    const rule *loser;
  };
  const std::vector<race> races = {
      {"interval=60\n", says("first"), says("second"), web(), web(), &INTERVAL},
      {"repeat=5\n", post_of("taro", "same"), post_of("taro", "same"), web(), web({{"REMOTE_ADDR", "198.51.100.1"}}),
       &REPEAT},
  };
  for (const auto &race : races) {
    for (int round = 0; round < ROUNDS; round++) {
      board_dir dir;
      const std::string board = race.settings + MARKER + OLD;
      dir.write(BOARD, board);
      int gate[2];
      ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
      waiting_run a = start_at_gate(dir, gate[0], race.a, race.env_a);
      waiting_run b = start_at_gate(dir, gate[0], race.b, race.env_b);
      usleep(2000); // both are waiting at the gate
      EXPECT_EQ(write(gate[1], "ab", 2), 2);
      close(gate[0]);
      close(gate[1]);
      const cgi_response ra = finish_run(a);
      const cgi_response rb = finish_run(b);
      const std::string after = dir.read(BOARD);
      const bool a_stored = ra.out.ends_with(posted_page());
      const bool b_stored = rb.out.ends_with(posted_page());
      EXPECT_NE(a_stored, b_stored) << race.settings << " round " << round << "\n" << ra.out << "\n" << rb.out;
      const cgi_response &loser = a_stored ? rb : ra;
      EXPECT_TRUE(loser.out.ends_with(rejected(race.loser->reason))) << race.settings << " round " << round;
      EXPECT_NE(loser.err.find(std::string(" ") + race.loser->key + "= "), std::string::npos) << loser.err;
      // The board holds the one stored post, its counter, and everything it held before.
      const auto lines = std::count(after.begin(), after.end(), '\n');
      EXPECT_EQ(lines, std::count(board.begin(), board.end(), '\n') + 2) << race.settings << " round " << round;
      EXPECT_TRUE(after.starts_with(posted_board(race.settings, "*<TD", "")) && after.ends_with(OLD)) << after;
      if (HasFailure()) break;
    }
  }
}

} // namespace
