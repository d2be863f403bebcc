// The administration pages through the real program: the entrance, login and password change,
// the message list, deletion, and boards larger than what a request loads and splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "bbs_config.h"
#include "cgi_run.h"
#include "expected_pages.h"

namespace {

const std::string BOARD = "vovadovu.ini";
const std::string MODE = "管理者モード";

const std::string TAIL = "<BR><HR><FONT SIZE=\"-1\">" BBS_CREDITS_TEXT "<BR>\n"
                         "<A HREF=\"mailto:" BBS_CONTACT_TEXT "\">" BBS_CONTACT_TEXT "</A></FONT><BR>\n"
                         "</BODY>\n</HTML>\n";

std::string admin_head(const std::string &heading, const std::string &refresh = "") {
  return ::admin_head(sjis(heading), refresh);
}

std::string entrance_page(const std::string &action) {
  return admin_head("管理者モードへの入口") + "<FORM METHOD=\"POST\" ACTION=\"" + action + "\">" +
         sjis("パスワード： <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" NAME=\"password\" VALUE=\"\"> "
              "<INPUT TYPE=\"submit\" VALUE=\"管理者モードへ\"><BR><BR>\n"
              "変更するパスワード（変更時のみ）： <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" NAME=\"c_password1\" "
              "VALUE=\"\"><BR>\n"
              "変更するパスワードの再入力（変更時のみ）： <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" "
              "NAME=\"c_password2\" VALUE=\"\"></FORM><BR>\n") +
         TAIL;
}

const std::string LOGIN_FAILED =
    admin_head(MODE) + "<FONT COLOR=\"#DF3F3F\">please confirm your password</FONT><BR>\n" + TAIL;
const std::string WRONG_PASSWORD =
    admin_head(MODE) + "<FONT COLOR=\"#DF3F3F\">" + sjis("パスワードが違います.") + "</FONT><BR>\n" + TAIL;
const std::string CHANGED = "<FONT COLOR=\"#DF3F3F\"><STRONG>password was changed</STRONG></FONT><BR>\n";

const std::string FUNYA_PAGE = as_admin(notice_page("FF7F7F", "<FONT SIZE=\"+2\">" + sjis("ふにゃ？")));

// The number cell and the stored message, shared by the list rows and the deletion page.
std::string message_cell(const std::string &program, const std::string &number, const std::string &line) {
  return "    <TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\">\n"
         "        <TR>\n"
         "            <TD WIDTH=\"56\" NOWRAP ROWSPAN=\"3\" COLSPAN=\"2\" VALIGN=\"top\" BGCOLOR=\"#778EFF\"\n"
         "            background=\"" +
         program +
         "?numberbg.gif\"><P ALIGN=\"center\"><FONT FACE=\"Century Gothic\" COLOR=\"#FFFF80\" "
         "SIZE=\"+3\"><STRONG>" +
         number + "</STRONG></FONT></TD>\n            " + line.substr(1) +
         "\n\n"
         "        </TR>\n"
         "    </TABLE>\n";
}

// The program's own digest of a text: the line digest that a list page shows for the message
// line "*" + text (the password digest is the same function, checked below).
std::string digest(const std::string &text) {
  static std::map<std::string, std::string> known;
  if (known.count(text) != 0) return known[text];
  board_dir dir;
  dir.write(BOARD, "*" + text + "\n");
  const auto out = run_web(dir, {"admin"}, {{"CONTENT_LENGTH", "36"}}, "password=&c_password1=&c_password2=").out;
  const std::string key = "NAME=\"del_target\"\nVALUE=\"";
  const auto at = out.find(key);
  EXPECT_NE(at, std::string::npos) << "no list page for the digest of " << text;
  if (at == std::string::npos) return "?";
  const std::string d = out.substr(at + key.size(), out.find('"', at + key.size()) - at - key.size());
  EXPECT_EQ(d.size(), text.empty() ? 0u : 64u);
  EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)); }));
  return known[text] = d;
}

std::string list_page(const std::string &login, const std::vector<std::string> &lines, bool changed = false,
                      const std::string &suffix = "") {
  std::string page = admin_head(MODE) + (changed ? CHANGED : "") +
                     "<TABLE BORDER=\"0\" CELLSPACING=\"0\" BGCOLOR=\"#EFDFFF\" CELLPADDING=\"2\" "
                     "WIDTH=\"100%\"><TR><TD>\n"
                     "<TABLE WIDTH=\"100%\" BORDER=\"0\" CELLPADDING=\"4\" CELLSPACING=\"3\">\n";
  int m = 0;
  for (const auto &line : lines) {
    page += "<TR><TD NOWRAP WIDTH=\"90\"\nVALIGN=\"top\" ALIGN=\"center\"><FORM METHOD=\"POST\" "
            "ACTION=\"bbs.cgi?admin" +
            suffix + "\"><INPUT TYPE=\"hidden\" NAME=\"password\"\nVALUE=\"" + login +
            "\"><INPUT TYPE=\"hidden\" NAME=\"del_target\"\nVALUE=\"" + digest(line.substr(1)) +
            "\"><INPUT TYPE=\"submit\" VALUE=\"    " + sjis("削除") + "    \"></FORM></TD>\n" +
            "<TD BGCOLOR=\"#FFFFFF\"><TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\">\n" +
            message_cell("bbs.cgi", std::to_string(++m), line) + "</TR>\n";
  }
  return page + "</TABLE>\n</TD></TR></TABLE>\n" + TAIL;
}

// deleted: the removed message line, or empty when nothing was deleted.
std::string deletion_page(const std::string &deleted, const std::string &redirect = "./bbs.cgi",
                          const std::string &program = "bbs.cgi") {
  const std::string head = admin_head(MODE, "<META HTTP-EQUIV=\"refresh\" CONTENT=\"1; URL=" + redirect + "\">\n");
  if (deleted.empty())
    return head + "<FONT COLOR=\"#DF5F5F\" SIZE=\"+3\"><STRONG>" + sjis("？ 削除できませんでした.") +
           "</STRONG></FONT><BR><BR>\n" + TAIL;
  return head +
         "<TABLE BORDER=\"0\" CELLSPACING=\"4\" BGCOLOR=\"#FFFFFF\" CELLPADDING=\"6\" WIDTH=\"100%\"><TR><TD>\n"
         "<FONT COLOR=\"#DF5F5F\" SIZE=\"+3\"><STRONG>" +
         sjis("削除中..") + "</STRONG></FONT><BR><BR>\n" + message_cell(program, "!", deleted) +
         "</TD></TR></TABLE>\n" + TAIL;
}

// An administration request for the board ("" is the default board) with the form body.
cgi_response admin(const board_dir &dir, const std::string &board, const std::string &body,
                   std::map<std::string, std::string> env = {}) {
  std::vector<std::string> words{"admin"};
  if (!board.empty()) words.push_back(board);
  if (!body.empty()) env["CONTENT_LENGTH"] = std::to_string(body.size());
  auto r = run_web(dir, words, env, body);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "") << "no failure is expected here, nor a sanitizer report";
  return r;
}

std::string login(const std::string &pw, const std::string &c1 = "", const std::string &c2 = "") {
  return "password=" + pw + "&c_password1=" + c1 + "&c_password2=" + c2;
}

std::string del(const std::string &pw, const std::string &target) { return "password=" + pw + "&del_target=" + target; }

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

// Large boards: the first difference instead of both whole files.
testing::AssertionResult same_bytes(const std::string &got, const std::string &expected) {
  if (got == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) at++;
  const size_t from = at < 40 ? 0 : at - 40;
  return testing::AssertionFailure() << "sizes " << got.size() << " and " << expected.size()
                                     << ", first difference at byte " << at << ":\n  got      "
                                     << testing::PrintToString(got.substr(from, 80)) << "\n  expected "
                                     << testing::PrintToString(expected.substr(from, 80));
}

TEST(Admin, EntrancePageForAnyBoardNameWithoutReadingTheBoard) {
  struct row {
    std::string board;
    std::map<std::string, std::string> env;
    std::string action;
  };
  const std::vector<row> rows = {
      {"", {}, "./bbs.cgi?admin"},
      {"", {{"CONTENT_LENGTH", "0"}, {"QUERY_STRING", "admin"}}, "./bbs.cgi?admin"},
      {"", {{"SCRIPT_NAME", "/cgi-bin/index.cgi"}}, "./index.cgi?admin"},
      {"vovadovu", {}, "./bbs.cgi?admin"},
      {"x", {{"QUERY_STRING", "admin+x"}}, "./bbs.cgi?admin+x"},
      {"<b>", {}, "./bbs.cgi?admin+%3Cb%3E"},
      {"a b+c\"~-._\x82\xA0", {}, "./bbs.cgi?admin+a%20b%2Bc%22~-._%82%A0"},
  };
  for (const auto &r : rows) {
    board_dir dir;
    const auto got = admin(dir, r.board, "", r.env);
    EXPECT_EQ(got.out, entrance_page(r.action)) << r.board;
    EXPECT_TRUE(dir.list().empty()) << "no board file is created: " << r.board;
  }
}

TEST(Admin, UnexpectedFormsGetTheFunyaPageWithoutTheBoard) {
  for (const std::string body : {
           "password=x",                                 // 2 values
           "password=a+b&c_password1=&c_password2=",     // a space in the password: 5
           "password=a%2Bb&c_password1=&c_password2=",   // a "+" in the password: 5
           "password=a&c_password1=b+c&c_password2=b+c", // 6
           "password=&c_password1=&c_password2=&more=",  // 5
       }) {
    board_dir dir; // no board file: a request that read it would end without a page
    const auto got = admin(dir, "x", body);
    EXPECT_EQ(got.out, FUNYA_PAGE) << body;
    EXPECT_TRUE(dir.list().empty());
  }
}

TEST(Admin, MissingBoardEndsLoginAfterTheHeadAndDeleteWithNothing) {
  board_dir dir;
  EXPECT_EQ(admin(dir, "x", login("")).out, admin_head(MODE));
  EXPECT_EQ(admin(dir, "x", login("", "n", "n")).out, admin_head(MODE));
  EXPECT_EQ(admin(dir, "x", del("", "")).out, "");
  EXPECT_TRUE(dir.list().empty());
}

TEST(Admin, NewBoardTakesOnlyTheEmptyPassword) {
  board_dir dir;
  const std::string board = "password=\nmessage lines:\n*one\n*two\n";
  dir.write(BOARD, board);
  EXPECT_EQ(admin(dir, "", login("")).out, list_page("", {"*one", "*two"}));
  for (const std::string pw : {"x", "%41", "password"}) {
    EXPECT_EQ(admin(dir, "", login(pw)).out, LOGIN_FAILED) << pw;
    EXPECT_EQ(admin(dir, "", login(pw, "n", "n")).out, LOGIN_FAILED) << pw;
  }
  EXPECT_EQ(dir.read(BOARD), board);
}

TEST(Admin, PasswordChangeTakesEffectAtOnce) {
  struct row {
    std::string sent;  // as the browser sends it
    std::string plain; // as decoded
  };
  for (const row &pw : std::vector<row>{{"new1", "new1"}, {"%82%A0%96%BC", "\x82\xA0\x96\xBC"}}) {
    board_dir dir;
    dir.write(BOARD, "; c\npassword=\nmessage lines:\n*m\n");
    const std::string d = digest(pw.plain);
    EXPECT_EQ(admin(dir, "", login("", pw.sent, pw.sent)).out, list_page(d, {"*m"}, true)) << pw.plain;
    EXPECT_EQ(dir.read(BOARD), "; c\npassword=" + d + "\nmessage lines:\n*m\n");

    EXPECT_EQ(admin(dir, "", login(pw.sent)).out, list_page(d, {"*m"}));
    EXPECT_EQ(admin(dir, "", login("")).out, LOGIN_FAILED) << "the old password is refused";
    EXPECT_EQ(admin(dir, "", del("", digest("m"))).out, WRONG_PASSWORD) << "an old list page is refused";
    EXPECT_EQ(admin(dir, "", del(d, digest("m"))).out, deletion_page("*m"));
    EXPECT_EQ(dir.read(BOARD), "; c\npassword=" + d + "\nmessage lines:\n");
  }
}

TEST(Admin, PasswordIsChangedOnlyWhenEnteredTwiceAlike) {
  const std::string board = "password=\r\n*m\r\n"; // a rewrite would show in its line breaks
  for (const auto &[c1, c2] : std::vector<std::pair<std::string, std::string>>{
           {"a", "b"}, {"", "b"}, {"a", ""}, {"", ""}, {"a", "A"}, {"ab", "a"}}) {
    board_dir dir;
    dir.write(BOARD, board);
    EXPECT_EQ(admin(dir, "", login("", c1, c2)).out, list_page("", {"*m"})) << c1 << "/" << c2;
    EXPECT_EQ(dir.read(BOARD), board);
  }
}

TEST(Admin, PasswordLinesAreFoundAndReplacedWhereverTheyStand) {
  const std::string old = digest("old");
  struct row {
    std::string before;
    std::string accepted; // the password that logs in
    std::string refused;  // one that does not
    std::string after;    // after a change to "n3w"; @ is its digest
  };
  const std::vector<row> rows = {
      // The last password line counts; every one is rewritten and none is added.
      {"PASSWORD=zzz\r\nx\r\npassword=\r\n*m", "", "zzz", "password=@\nx\npassword=@\n*m\n"},
      {"password=\nPassWord=" + old + "\n*m\n", "old", "", "password=@\npassword=@\n*m\n"},
      // No password line: one is added as the first line.
      {"title=t\r\n*m\r\n", "", "x", "password=@\ntitle=t\n*m\n"},
      {"passwor=\n password=" + old + "\npassword\n", "", "old",
       "password=@\npasswor=\n password=" + old + "\npassword\n"},
      // A board that begins with a line break.
      {"\npassword=" + old + "\n*m\n", "old", "", "\npassword=@\n*m\n"},
      {"\r\npassword=" + old + "\r\n*m", "old", "", "\npassword=@\n*m\n"},
  };
  const std::string d = digest("n3w");
  for (const auto &r : rows) {
    board_dir dir;
    dir.write(BOARD, r.before);
    EXPECT_EQ(admin(dir, "", login(r.refused)).out, LOGIN_FAILED) << r.before;
    EXPECT_EQ(dir.read(BOARD), r.before);
    const auto got = admin(dir, "", login(r.accepted, "n3w", "n3w")).out;
    EXPECT_NE(got.find(CHANGED), std::string::npos) << r.before;
    EXPECT_EQ(dir.read(BOARD), replace_all(r.after, "@", d)) << r.before;
  }
}

TEST(Admin, StoredValueIsTakenWholeWithItsTrailingSpace) {
  board_dir dir;
  const std::string board = "password=" + digest("pw") + " \n*m\n";
  dir.write(BOARD, board);
  EXPECT_EQ(admin(dir, "", login("pw")).out, LOGIN_FAILED);
  EXPECT_EQ(admin(dir, "", del(digest("pw"), digest("m"))).out, WRONG_PASSWORD);
  EXPECT_EQ(admin(dir, "", del(digest("pw") + "%20", digest("m"))).out, WRONG_PASSWORD)
      << "a decoded space never reaches a value";
  EXPECT_EQ(dir.read(BOARD), board);
}

TEST(Admin, ListShowsEveryMessageLineOfTheFileInOrder) {
  struct row {
    std::string board_name;
    std::string content;
    std::vector<std::string> listed;
  };
  const std::vector<row> rows = {
      {"", "password=\nmessage lines:\n", {}},
      {"", "", {}},
      {"",
       "*before\r\npassword=\r\n; c\r\nmessage lines:\r\n*m1\r\n*m2\r\nend of the list\r\n\r\n*after\r\n*\n"
       "*\x82\xA0<B>&amp;\n x\n*last",
       {"*before", "*m1", "*m2", "*after", "*", "*\x82\xA0<B>&amp;", "*last"}},
      {"a b", "*named\n", {"*named"}},
  };
  for (const auto &r : rows) {
    board_dir dir;
    const std::string file = (r.board_name.empty() ? "vovadovu" : r.board_name) + ".ini";
    dir.write(file, r.content);
    const std::string suffix = r.board_name.empty() ? "" : "+a%20b";
    EXPECT_EQ(admin(dir, r.board_name, login("")).out, list_page("", r.listed, false, suffix)) << r.content;
    EXPECT_EQ(dir.read(file), r.content) << "listing rewrites nothing";
  }
}

TEST(Admin, DeleteRemovesTheFirstMatchingMessageLineOnly) {
  struct row {
    std::string before;
    std::string target; // text whose digest is sent as del_target
    std::string after;
    std::string deleted; // the line shown, or empty for "could not delete"
  };
  const std::vector<row> rows = {
      {"password=\nmessage lines:\n*same\n*other\n*same\n", "same", "password=\nmessage lines:\n*other\n*same\n",
       "*same"},
      {"password=\nmessage lines:\n*other\n*same\n", "same", "password=\nmessage lines:\n*other\n", "*same"},
      {"password=\nmessage lines:\n*other\n", "same", "password=\nmessage lines:\n*other\n", ""},
      // Nothing deleted: still rewritten, every break a single LF, the last line ended.
      {"password=\r\n*a\n\r*b\rc", "gone", "password=\n*a\n*b\nc\n", ""},
      // An empty del_target is the digest of a message line "*" alone.
      {"*a\n*\n*b\n", "", "*a\n*b\n", "*"},
      // Only message lines are candidates, wherever they stand.
      {"xabc\n*abc\n", "abc", "xabc\n", "*abc"},
      {"*top\r\nmessage lines:\r\n*m\r\n", "top", "message lines:\n*m\n", "*top"},
      {"\n*a\n", "a", "\n", "*a"},
      {"\r\n*a\r\n*b", "b", "\n*a\n", "*b"},
      {"*\x82\xA0<I>\n*z\n", "\x82\xA0<I>", "*z\n", "*\x82\xA0<I>"},
  };
  for (const auto &r : rows) {
    board_dir dir;
    dir.write(BOARD, r.before);
    EXPECT_EQ(admin(dir, "", del("", digest(r.target))).out, deletion_page(r.deleted)) << r.before;
    EXPECT_EQ(dir.read(BOARD), r.after) << r.before;
  }
}

// Different messages can share a line digest (these two do). Each delete form must still
// delete its own message: a later line of a shared digest is named "-2", "-3", ...
TEST(Admin, MessagesSharingALineDigestAreDeletedByTheirOwnForms) {
  const std::string pad(100, 'x');
  const std::string m1 = "*" + pad + "m1" + pad;
  const std::string m2 = "*" + pad + "m2" + pad;
  const std::string d = digest(m1.substr(1));
  ASSERT_EQ(digest(m2.substr(1)), d) << "the fixture needs two lines of one digest";
  const std::string board = "password=\nmessage lines:\n" + m1 + "\n" + m2 + "\n*other\n" + m1 + "\n";
  board_dir dir;
  dir.write(BOARD, board);
  const std::string list = admin(dir, "", login("")).out;
  EXPECT_EQ(count_of(list, "VALUE=\"" + d + "\">"), 1u);
  EXPECT_EQ(count_of(list, "VALUE=\"" + d + "-2\">"), 1u);
  EXPECT_EQ(count_of(list, "VALUE=\"" + d + "-3\">"), 1u);
  EXPECT_EQ(admin(dir, "", del("", d + "-2")).out, deletion_page(m2));
  EXPECT_EQ(dir.read(BOARD), "password=\nmessage lines:\n" + m1 + "\n*other\n" + m1 + "\n");
  // A number past the last line of the digest, or a malformed one, deletes nothing.
  for (const std::string &target : {d + "-3", d + "-x", d + "-", d + "-1", d + "-2x", d + "-02x"}) {
    EXPECT_EQ(admin(dir, "", del("", target)).out, deletion_page("")) << target;
  }
  EXPECT_EQ(admin(dir, "", del("", d)).out, deletion_page(m1));
  EXPECT_EQ(dir.read(BOARD), "password=\nmessage lines:\n*other\n" + m1 + "\n");
}

TEST(Admin, DeleteWithAWrongHiddenPasswordLeavesTheBoardAlone) {
  const std::string d = digest("pw");
  std::string off_by_one = d;
  off_by_one.back() = off_by_one.back() == 'a' ? 'b' : 'a';
  std::string lower = d;
  for (auto &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const std::string board = "password=" + d + "\r\n*a\r\n";
  for (const std::string &sent : {off_by_one, d.substr(0, 63), d + "x", std::string(), std::string("pw"), lower}) {
    board_dir dir;
    dir.write(BOARD, board);
    EXPECT_EQ(admin(dir, "", del(sent, digest("a"))).out, WRONG_PASSWORD) << sent;
    EXPECT_EQ(dir.read(BOARD), board) << sent;
  }
  board_dir dir;
  dir.write(BOARD, board);
  EXPECT_EQ(admin(dir, "", del(d, digest("a"))).out, deletion_page("*a"));
  EXPECT_EQ(dir.read(BOARD), "password=" + d + "\n");
}

TEST(Admin, DeletionPageSendsTheBrowserBackToItsBoard) {
  struct row {
    std::string board;
    std::string script_name; // empty: unset, the name comes from argv[0]
    std::string redirect;
    std::string program;
  };
  const std::vector<row> rows = {
      {"", "/cgi-bin/index.cgi", "./", "index.cgi"},     {"", "", "./bbs.cgi", "bbs.cgi"},
      {"vovadovu", "index.cgi", "./", "index.cgi"},      {"x", "", "./bbs.cgi?x", "bbs.cgi"},
      {"x", "/index.cgi", "./index.cgi?x", "index.cgi"}, {"<b>", "", "./bbs.cgi?%3Cb%3E", "bbs.cgi"},
  };
  for (const auto &r : rows) {
    board_dir dir;
    const std::string file = (r.board.empty() ? "vovadovu" : r.board) + ".ini";
    dir.write(file, "*a\n");
    std::map<std::string, std::string> env;
    if (!r.script_name.empty()) env["SCRIPT_NAME"] = r.script_name;
    EXPECT_EQ(admin(dir, r.board, del("", digest("a")), env).out, deletion_page("*a", r.redirect, r.program))
        << r.board << " " << r.script_name;
    EXPECT_EQ(dir.read(file), "");
  }
}

// Boards beyond what a request loads (300000 bytes) or splits (5000 lines, or up to a NUL
// byte): the split lines are rewritten, everything from the last split line on is kept byte
// for byte and is neither a message nor a password line.
struct big_board {
  std::string name;
  std::string split;     // whole lines, each ended by CR LF
  std::string rest;      // from the start of the last split line to the end of the file
  std::string rest_line; // the last split line as loaded, when it begins with "*": without it
};

std::vector<big_board> big_boards() {
  std::vector<big_board> boards;
  {
    big_board b{"bytes", "password=\r\nmessage lines:\r\n*keep\r\n*target\r\n", "", ""};
    for (int k = 0; b.split.size() < 299700; k++)
      b.split += "*fill" + std::to_string(k) + std::string(190, 'f') + "\r\n";
    const std::string cut = "*cut" + std::string(300000 - b.split.size() + 40, 'c'); // reaches past the limit
    b.rest = cut + "\r\n*target\r\npassword=tail\r\n*after\r\n";
    b.rest_line = cut.substr(1, 300000 - b.split.size() - 1);
    boards.push_back(b);
  }
  for (const bool with_password : {true, false}) {
    big_board b{with_password ? "lines" : "lines, the 5000th a password line", with_password ? "password=\r\n" : "", "",
                ""};
    b.split += "*target\r\n";
    for (int k = with_password ? 2 : 1; k < 4999; k++) b.split += "*m" + std::to_string(k) + "\r\n";
    b.rest = with_password ? "*tail\r\n" : "password=tail\r\n";
    for (int k = 5000; k < 6000; k++) b.rest += "*r" + std::to_string(k) + "\r\n*target\r\n";
    b.rest_line = with_password ? "tail" : "";
    boards.push_back(b);
  }
  boards.push_back(
      {"nul", "password=\r\n*keep\r\n*target\r\n", std::string("*tar\0get\r\n*after\r\npassword=t\r\n", 30), "tar"});
  return boards;
}

TEST(Admin, BoardsBeyondTheLimitsKeepEverythingNotSplit) {
  const std::string d = digest("n3w");
  for (const auto &b : big_boards()) {
    const std::string file = b.split + b.rest;
    const std::string split_lf = replace_all(b.split, "\r\n", "\n");
    {
      board_dir dir;
      dir.write(BOARD, file);
      const auto out = admin(dir, "", login("")).out;
      const size_t messages = count_of("\n" + b.split, "\n*");
      EXPECT_EQ(count_of(out, "NAME=\"del_target\""), messages) << b.name;
      EXPECT_TRUE(out.ends_with("</TABLE>\n</TD></TR></TABLE>\n" + TAIL)) << b.name;
    }
    {
      board_dir dir;
      dir.write(BOARD, file);
      EXPECT_EQ(admin(dir, "", del("", digest("target"))).out, deletion_page("*target")) << b.name;
      EXPECT_TRUE(same_bytes(dir.read(BOARD), replace_all("\n" + split_lf, "\n*target\n", "\n").substr(1) + b.rest))
          << b.name;
    }
    if (!b.rest_line.empty()) {
      board_dir dir;
      dir.write(BOARD, file);
      EXPECT_EQ(admin(dir, "", del("", digest(b.rest_line))).out, deletion_page("")) << b.name;
      EXPECT_TRUE(same_bytes(dir.read(BOARD), split_lf + b.rest)) << b.name;
    }
    {
      board_dir dir;
      dir.write(BOARD, file);
      EXPECT_NE(admin(dir, "", login("", "n3w", "n3w")).out.find(CHANGED), std::string::npos) << b.name;
      const std::string expected = split_lf.starts_with("password=\n")
                                       ? "password=" + d + "\n" + split_lf.substr(10) + b.rest
                                       : "password=" + d + "\n" + split_lf + b.rest;
      EXPECT_TRUE(same_bytes(dir.read(BOARD), expected)) << b.name;
    }
  }
}

} // namespace
