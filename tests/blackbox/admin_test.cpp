// The administration pages through the real program: the entrance, login and password change,
// the stored hash and the upgrade of old boards, the message list and its delete tokens,
// deletion, and boards larger than what a request loads and splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "admin_forms.h"
#include "admin_token.h"
#include "bbs_config.h"
#include "cgi_run.h"
#include "expected_pages.h"
#include "launch.h"
#include "same_bytes.h"
#include "text.h"

namespace {

using namespace std::string_literals;

const std::string BOARD = "vovadovu.ini";
const std::string LOGIN_FAILED = login_failed_page();
const std::string WRONG_PASSWORD = wrong_password_page();
const std::string CANNOT_OPEN = as_admin(cannot_open_page());
const std::string CANNOT_READ =
    as_admin(failure_page(sjis("掲示板のファイルを読めませんでした. しばらくしてからもう一度お試しください.")));

const std::string FUNYA_PAGE = as_admin(notice_page("FF7F7F", "<FONT SIZE=\"+2\">" + sjis("ふにゃ？")));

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

// The delete forms' token, as a list page shows it in place of each token that is right: one for
// the board's stored value and file name, lasting two hours from about now.
const std::string TOKEN = "@token@";

// The page with every delete form's token checked and replaced by TOKEN, or by what is wrong.
std::string masked(const std::string &page, const std::string &stored, const std::string &board_file = BOARD) {
  const std::string key = "NAME=\"password\"\nVALUE=\"";
  std::string out;
  size_t from = 0;
  const long long now = time(nullptr);
  for (size_t at = page.find(key); at != std::string::npos; at = page.find(key, from)) {
    at += key.size();
    const size_t end = page.find('"', at);
    if (end == std::string::npos) break;
    const std::string token = page.substr(at, end - at);
    const long long expiry = atoll(token.c_str());
    std::string shown = TOKEN;
    if (token != admin_token(stored, board_file, expiry)) {
      shown = "(not a token for this board: " + token + ")";
    } else if (expiry < now + TOKEN_SECONDS - 120 || expiry > now + TOKEN_SECONDS + 5) {
      shown = "(a token that lasts " + std::to_string(expiry - now) + " seconds)";
    }
    out += page.substr(from, at - from) + shown;
    from = end;
  }
  return out + page.substr(from);
}

std::string list_page(const std::string &login, const std::vector<std::string> &lines, bool changed = false,
                      const std::string &suffix = "", const std::string &notice = "") {
  std::string page = admin_mode_head() + (changed ? PASSWORD_CHANGED : notice) + LIST_OPEN;
  int m = 0;
  for (const auto &line : lines) page += list_row(login, digest(line.substr(1)), ++m, line, suffix);
  return page + LIST_CLOSE + ADMIN_TAIL;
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

// A value as a form sends it: "=", "&" and "%" escaped. A "+" splits a value however it is sent.
std::string form_value(const std::string &v) {
  std::string out;
  for (const char c : v) out += c == '=' ? "%3D" : c == '&' ? "%26" : c == '%' ? "%25" : std::string(1, c);
  return out;
}

// A hash that a form can send whole: one without a "+".
std::string sendable_hash(const std::string &password) {
  std::string h = cheap_hash(password);
  while (h.find('+') != std::string::npos) h = cheap_hash(password);
  return h;
}

size_t count_of(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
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

// A board that is not there gets the page that the board page gives it, whole, before any other
// byte; the administration creates no board. A board that cannot be read to its end (here a
// directory) refuses with a page of its own: nothing is decided on part of its password lines.
TEST(Admin, MissingOrUnreadableBoardGetsAWholeNoticePage) {
  for (const std::string board : {"x", ""}) {
    board_dir dir;
    EXPECT_EQ(admin(dir, board, login_body("")).out, CANNOT_OPEN) << board;
    EXPECT_EQ(admin(dir, board, login_body("", "n", "n")).out, CANNOT_OPEN) << board;
    EXPECT_EQ(admin(dir, board, delete_body("", "")).out, CANNOT_OPEN) << board;
    EXPECT_EQ(admin(dir, board, delete_body(fresh_token("", board.empty() ? BOARD : board + ".ini"), "")).out,
              CANNOT_OPEN);
    EXPECT_TRUE(dir.list().empty()) << board;
  }
  board_dir dir;
  ASSERT_EQ(mkdir(dir.file("x.ini").c_str(), 0755), 0);
  EXPECT_EQ(admin(dir, "x", login_body("")).out, CANNOT_READ);
  EXPECT_EQ(admin(dir, "x", login_body("", "n", "n")).out, CANNOT_READ);
}

TEST(Admin, NewBoardTakesOnlyTheEmptyPassword) {
  board_dir dir;
  const std::string board = "password=\nmessage lines:\n*one\n*two\n";
  dir.write(BOARD, board);
  EXPECT_EQ(masked(admin(dir, "", login_body("")).out, ""), list_page(TOKEN, {"*one", "*two"}));
  for (const std::string pw : {"x", "%41", "password"}) {
    EXPECT_EQ(admin(dir, "", login_body(pw)).out, LOGIN_FAILED) << pw;
    EXPECT_EQ(admin(dir, "", login_body(pw, "n", "n")).out, LOGIN_FAILED) << pw;
  }
  EXPECT_EQ(dir.read(BOARD), board);
}

// A new password is stored as an Argon2id hash in the same line, and takes effect at once: the
// old password is refused, and so is every delete form of a list page made before the change.
TEST(Admin, PasswordChangeTakesEffectAtOnce) {
  struct row {
    std::string sent;  // as the browser sends it
    std::string plain; // as decoded
  };
  for (const row &pw : std::vector<row>{{"new1", "new1"}, {"%82%A0%96%BC", "\x82\xA0\x96\xBC"}}) {
    board_dir dir;
    dir.write(BOARD, "; c\npassword=\nmessage lines:\n*m\n");
    const std::string before = token_of(admin(dir, "", login_body("")).out); // a list page from before
    const auto changed = admin(dir, "", login_body("", pw.sent, pw.sent)).out;
    const std::string hash = stored_in(dir.read(BOARD));
    EXPECT_TRUE(is_argon2id(hash)) << hash;
    EXPECT_TRUE(hash_takes(hash, pw.plain)) << pw.plain;
    EXPECT_EQ(masked(changed, hash), list_page(TOKEN, {"*m"}, true)) << pw.plain;
    EXPECT_EQ(dir.read(BOARD), "; c\npassword=" + hash + "\nmessage lines:\n*m\n");
    EXPECT_EQ(changed.find(hash), std::string::npos) << "the page never shows the stored hash";

    const auto again = admin(dir, "", login_body(pw.sent)).out;
    EXPECT_EQ(masked(again, hash), list_page(TOKEN, {"*m"}));
    EXPECT_EQ(admin(dir, "", login_body("")).out, LOGIN_FAILED) << "the old password is refused";
    EXPECT_EQ(admin(dir, "", delete_body(before, digest("m"))).out, WRONG_PASSWORD) << "an old list page is refused";
    EXPECT_EQ(admin(dir, "", delete_body(token_of(again), digest("m"))).out, deletion_page("*m"));
    EXPECT_EQ(dir.read(BOARD), "; c\npassword=" + hash + "\nmessage lines:\n");
  }
}

// Setting the same password again stores a new hash (a new salt): the list pages made before
// it stop working all the same.
TEST(Admin, AnyChangeEndsTheTokensMadeBeforeIt) {
  board_dir dir;
  dir.write(BOARD, "password=" + cheap_hash("same") + "\n*a\n");
  const std::string old_page = admin(dir, "", login_body("same")).out;
  const std::string old_hash = stored_in(dir.read(BOARD));
  EXPECT_EQ(masked(old_page, old_hash), list_page(TOKEN, {"*a"}));
  EXPECT_NE(admin(dir, "", login_body("same", "same", "same")).out.find(PASSWORD_CHANGED), std::string::npos);
  const std::string new_hash = stored_in(dir.read(BOARD));
  EXPECT_NE(new_hash, old_hash);
  EXPECT_TRUE(hash_takes(new_hash, "same"));
  EXPECT_EQ(admin(dir, "", delete_body(token_of(old_page), digest("a"))).out, WRONG_PASSWORD);
  EXPECT_EQ(dir.read(BOARD), "password=" + new_hash + "\n*a\n");
}

// A board that still holds the old digest of its password, which gives the password back to
// anyone who reads the board file, is upgraded at its first login: the hash takes its place
// under the rewrite's lock and the page tells the administrator to change the password. The
// old digest opens nothing afterwards, as a password, a hidden value or a token's key.
TEST(Admin, OldDigestBoardIsUpgradedAtItsFirstLogin) {
  for (const std::string pw : {"Tr0ub4dor&3", "Kum4-no-Pu/san"}) {
    std::string sent;
    for (const char c : pw) sent += c == '&' ? std::string("%26") : c == '/' ? std::string("%2F") : std::string(1, c);
    const std::string old = digest(pw);
    const std::string board = "; c\r\nPassWord=" + old + "\r\nmessage lines:\r\n*m\r\n";
    board_dir dir;
    dir.write(BOARD, board);
    EXPECT_EQ(admin(dir, "", login_body(sent + "x")).out, LOGIN_FAILED) << pw;
    EXPECT_EQ(admin(dir, "", login_body("")).out, LOGIN_FAILED) << pw;
    EXPECT_EQ(dir.read(BOARD), board) << "a refused login changes nothing";

    const auto first = admin(dir, "", login_body(sent)).out;
    const std::string after = dir.read(BOARD);
    const std::string hash = stored_in(after);
    EXPECT_TRUE(is_argon2id(hash)) << after;
    EXPECT_TRUE(hash_takes(hash, pw));
    EXPECT_EQ(after, "; c\npassword=" + hash + "\nmessage lines:\n*m\n");
    EXPECT_EQ(masked(first, hash), list_page(TOKEN, {"*m"}, false, "", password_upgraded())) << pw;
    EXPECT_EQ((first + after).find(old), std::string::npos) << "the old digest is gone";

    const auto second = admin(dir, "", login_body(sent)).out;
    EXPECT_EQ(masked(second, hash), list_page(TOKEN, {"*m"})) << "upgraded once";
    EXPECT_EQ(admin(dir, "", login_body(old)).out, LOGIN_FAILED);
    for (const std::string &hidden :
         {old, fresh_token(old), fresh_token(""), form_value(hash.substr(0, hash.find('+')))}) {
      EXPECT_EQ(admin(dir, "", delete_body(hidden, digest("m"))).out, WRONG_PASSWORD) << hidden;
    }
    EXPECT_EQ(dir.read(BOARD), after);
  }
  // A login that also sets a new password says only that.
  board_dir dir;
  dir.write(BOARD, "password=" + digest("old") + "\n*m\n");
  const auto page = admin(dir, "", login_body("old", "n3w", "n3w")).out;
  const std::string hash = stored_in(dir.read(BOARD));
  EXPECT_TRUE(hash_takes(hash, "n3w"));
  EXPECT_EQ(masked(page, hash), list_page(TOKEN, {"*m"}, true));
}

TEST(Admin, PasswordIsChangedOnlyWhenEnteredTwiceAlike) {
  const std::string board = "password=\r\n*m\r\n"; // a rewrite would show in its line breaks
  for (const auto &[c1, c2] : std::vector<std::pair<std::string, std::string>>{
           {"a", "b"}, {"", "b"}, {"a", ""}, {"", ""}, {"a", "A"}, {"ab", "a"}}) {
    board_dir dir;
    dir.write(BOARD, board);
    EXPECT_EQ(masked(admin(dir, "", login_body("", c1, c2)).out, ""), list_page(TOKEN, {"*m"})) << c1 << "/" << c2;
    EXPECT_EQ(dir.read(BOARD), board);
  }
}

TEST(Admin, PasswordLinesAreFoundAndReplacedWhereverTheyStand) {
  const std::string old = cheap_hash("old");
  struct row {
    std::string before;
    std::string accepted; // the password that logs in
    std::string refused;  // one that does not
    std::string after;    // after a change to "n3w"; @ is its hash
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
      // A line break right after a Shift_JIS lead byte is none: the value goes on.
      {"password=" + old + "\n*m\x82\npassword=x\n", "old", "x", "password=@\n*m\x82\npassword=x\n"},
  };
  for (const auto &r : rows) {
    board_dir dir;
    dir.write(BOARD, r.before);
    EXPECT_EQ(admin(dir, "", login_body(r.refused)).out, LOGIN_FAILED) << r.before;
    EXPECT_EQ(dir.read(BOARD), r.before);
    const auto got = admin(dir, "", login_body(r.accepted, "n3w", "n3w")).out;
    EXPECT_NE(got.find(PASSWORD_CHANGED), std::string::npos) << r.before;
    const std::string after = dir.read(BOARD);
    const std::string hash = stored_in(after);
    EXPECT_TRUE(hash_takes(hash, "n3w")) << after;
    EXPECT_EQ(after, replace_all(r.after, "@", hash)) << r.before;
  }
}

TEST(Admin, StoredValueIsTakenWholeWithItsTrailingSpace) {
  for (const std::string &value : {digest("pw"), sendable_hash("pw")}) {
    board_dir dir;
    const std::string board = "password=" + value + " \n*m\n";
    dir.write(BOARD, board);
    EXPECT_EQ(admin(dir, "", login_body("pw")).out, LOGIN_FAILED);
    EXPECT_EQ(admin(dir, "", delete_body(form_value(value), digest("m"))).out, WRONG_PASSWORD);
    EXPECT_EQ(admin(dir, "", delete_body(fresh_token(value), digest("m"))).out, WRONG_PASSWORD);
    EXPECT_EQ(admin(dir, "", delete_body(fresh_token(value) + "%20", digest("m"))).out, WRONG_PASSWORD)
        << "a decoded space never reaches a value";
    EXPECT_EQ(dir.read(BOARD), board);
    EXPECT_EQ(admin(dir, "", delete_body(fresh_token(value + " "), digest("m"))).out, deletion_page("*m"))
        << "the token's key is the whole value";
  }
}

// A NUL byte, or a board larger than a request splits, never hides a password line: the lookup
// reads the whole file, and a value that holds a NUL byte is no empty value.
TEST(Admin, NoPartOfTheBoardHidesItsPasswordLine) {
  const std::string hash = cheap_hash("pw");
  std::string long_lines;
  for (int k = 0; k < 5100; k++) long_lines += "*m" + std::to_string(k) + "\n";
  std::string big = "*m\n";
  while (big.size() <= 300000) big += "*" + std::string(999, 'x') + "\n";
  struct row {
    std::string what, board;
    std::string right; // the password that logs in, or "-" for none
  };
  const std::vector<row> rows = {
      {"a NUL byte before the line", "*m\n\0\npassword="s + hash + "\n", "pw"},
      {"a NUL byte in the line before", "*m\0x\npassword="s + hash + "\n", "pw"},
      {"a NUL byte in the key's line", "password=\n*m\npass\0word=\n"s + "password=" + hash, "pw"},
      {"a NUL byte as the value", "password=\0\n*m\n"s, "-"},
      {"a NUL byte inside the value", "*m\npassword=\0"s + hash + "\n", "-"},
      {"past the 5000th line", "password=\n" + long_lines + "password=" + hash + "\n", "pw"},
      {"past the 300000th byte", "password=\n" + big + "password=" + hash + "\r\n", "pw"},
  };
  for (const auto &r : rows) {
    board_dir dir;
    dir.write(BOARD, r.board);
    EXPECT_EQ(admin(dir, "", login_body("")).out, LOGIN_FAILED) << r.what;
    EXPECT_EQ(admin(dir, "", delete_body(fresh_token(""), digest("m"))).out, WRONG_PASSWORD) << r.what;
    if (r.right != "-") {
      const auto page = admin(dir, "", login_body(r.right)).out;
      EXPECT_NE(page.find(LIST_TABLE), std::string::npos) << r.what;
      EXPECT_EQ(masked(page, hash).find("(not a token"), std::string::npos) << r.what;
    }
    EXPECT_TRUE(same_bytes(dir.read(BOARD), r.board)) << r.what;
  }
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
    EXPECT_EQ(masked(admin(dir, r.board_name, login_body("")).out, "", file), list_page(TOKEN, r.listed, false, suffix))
        << r.content;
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
    EXPECT_EQ(admin(dir, "", delete_body(fresh_token(""), digest(r.target))).out, deletion_page(r.deleted)) << r.before;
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
  const std::string list = admin(dir, "", login_body("")).out;
  EXPECT_EQ(count_of(list, "VALUE=\"" + d + "\">"), 1u);
  EXPECT_EQ(count_of(list, "VALUE=\"" + d + "-2\">"), 1u);
  EXPECT_EQ(count_of(list, "VALUE=\"" + d + "-3\">"), 1u);
  const std::string token = token_of(list);
  EXPECT_EQ(admin(dir, "", delete_body(token, d + "-2")).out, deletion_page(m2));
  EXPECT_EQ(dir.read(BOARD), "password=\nmessage lines:\n" + m1 + "\n*other\n" + m1 + "\n");
  // A number past the last line of the digest, or a malformed one, deletes nothing.
  for (const std::string &target : {d + "-3", d + "-x", d + "-", d + "-1", d + "-2x", d + "-02x"}) {
    EXPECT_EQ(admin(dir, "", delete_body(token, target)).out, deletion_page("")) << target;
  }
  EXPECT_EQ(admin(dir, "", delete_body(token, d)).out, deletion_page(m1));
  EXPECT_EQ(dir.read(BOARD), "password=\nmessage lines:\n*other\n" + m1 + "\n");
}

// The hidden value of a delete form is a token: its expiry and a MAC that only the board's
// stored hash makes. Anything else, or a token past its time, for another board or another
// stored value, or changed in any way, is refused and leaves the board alone.
TEST(Admin, DeleteWithAWrongTokenLeavesTheBoardAlone) {
  const std::string hash = sendable_hash("pw");
  const std::string board = "password=" + hash + "\r\n*a\r\n";
  const long long now = time(nullptr);
  const std::string good = admin_token(hash, BOARD, now + 600);
  const auto changed_at = [&](size_t at) {
    std::string t = good;
    t[at] = t[at] == 'a' ? 'b' : t[at] == '9' ? '8' : 'a';
    return t;
  };
  std::string upper = good;
  for (auto &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  const std::string mac = good.substr(good.find('x') + 1);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"expired a second ago", admin_token(hash, BOARD, now - 1)},
      {"expired long ago", admin_token(hash, BOARD, 1)},
      {"another board's", admin_token(hash, "x.ini", now + 600)},
      {"another stored value's", admin_token(hash + "x", BOARD, now + 600)},
      {"the empty value's", admin_token("", BOARD, now + 600)},
      {"the old digest's", admin_token(digest("pw"), BOARD, now + 600)},
      {"a later expiry with the same MAC", std::to_string(now + 601) + "x" + mac},
      {"the expiry with a leading zero", "0" + good},
      {"a MAC letter changed", changed_at(good.size() - 1)},
      {"an expiry digit changed", changed_at(1)},
      {"in capitals", upper},
      {"cut short", good.substr(0, good.size() - 1)},
      {"one letter more", good + "a"},
      {"no expiry", mac},
      {"no MAC", good.substr(0, good.find('x') + 1)},
      {"the stored hash itself", form_value(hash)},
      {"the old digest", digest("pw")},
      {"the password", "pw"},
      {"empty", ""},
  };
  for (const auto &[what, sent] : rows) {
    board_dir dir;
    dir.write(BOARD, board);
    EXPECT_EQ(admin(dir, "", delete_body(sent, digest("a"))).out, WRONG_PASSWORD) << what << ": " << sent;
    EXPECT_EQ(dir.read(BOARD), board) << what;
  }
  board_dir dir;
  dir.write(BOARD, board);
  EXPECT_EQ(admin(dir, "", delete_body(good, digest("a"))).out, deletion_page("*a"));
  EXPECT_EQ(dir.read(BOARD), "password=" + hash + "\n");
}

// A token made for board A is refused on board B, though both hold the same stored hash (a
// board file copied under another name).
TEST(Admin, TokenOfOneBoardFailsOnAnother) {
  board_dir dir;
  const std::string board = "password=" + cheap_hash("pw") + "\n*a\n";
  dir.write("a.ini", board);
  dir.write("b.ini", board);
  const std::string token = token_of(admin(dir, "a", login_body("pw")).out);
  EXPECT_EQ(admin(dir, "b", delete_body(token, digest("a"))).out, WRONG_PASSWORD);
  EXPECT_EQ(admin(dir, "", delete_body(token, digest("a"))).out, CANNOT_OPEN);
  EXPECT_EQ(dir.read("b.ini"), board);
  EXPECT_EQ(admin(dir, "a", delete_body(token, digest("a"))).out, deletion_page("*a", "./bbs.cgi?a"));
}

// Guessing costs one hash per guess and one guess at a time per board: a check waits while
// another holds the board's check lock (one byte far past the board file's end), and a board's
// own readers and writers never meet that lock.
// A hash that takes a good part of a second to check, so that a check is seen under way.
std::string slow_hash(const std::string &password) {
  char out[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 || crypto_pwhash_str(out, password.data(), password.size(), 8, size_t{64} << 20) != 0)
    return "hash failed";
  return out;
}

// Whether some process holds a byte range lock on the file.
bool range_locked(const std::string &path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  close(fd);
  return held;
}

// Waits until some process holds a lock on the file that keeps the limits (the limits file beside
// the boards, unless another is named): a password check is under way.
bool check_under_way(const board_dir &dir, const std::string &file = ".limits") {
  for (int k = 0; k < 1000; k++) {
    if (range_locked(dir.file(file))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

cgi_response admin_from(const board_dir &dir, const std::string &board, const std::string &body,
                        const std::string &origin) {
  return admin(dir, board, body, {{"REMOTE_ADDR", origin}});
}

const std::string ADMIN_BUSY = admin_notice(T_BUSY);

bool lists(const cgi_response &r) { return r.out.find("NAME=\"del_target\"") != std::string::npos; }

// A login never waits for another: while one check runs on a board, the next on that board is
// answered busy at once, even after a post has put a new file in the board's place (the rule is
// kept beside the board, not on its file). Another board's login goes on, where the site has
// room for two checks at once, and so does the login of an origin that logged in to the board
// before: the owner's, whom a flood must not keep out.
TEST(Limits, ACheckUnderWayMakesTheNextOnItsBoardBusyAtOnce) {
  board_dir dir;
  dir.write("x.ini", "password=" + slow_hash("pw") + "\n*a\n");
  dir.write("y.ini", "password=" + cheap_hash("pw") + "\n*b\n");
  ASSERT_TRUE(lists(admin_from(dir, "x", login_body("pw"), "192.0.2.9"))) << "the owner, known from now on";
  std::atomic<bool> done{false};
  std::string first;
  std::thread slow([&] {
    first = admin_from(dir, "x", login_body("wrong"), "192.0.2.1").out;
    done = true;
  });
  ASSERT_TRUE(check_under_way(dir));
  const std::string body = "name=n&email=&homepage=&message=m&cookie=";
  const auto posted = run_web(dir, {"post", "x"}, {{"CONTENT_LENGTH", std::to_string(body.size())}}, body);
  EXPECT_EQ(posted.status, 0);
  const std::string busy = admin_from(dir, "x", login_body("pw"), "192.0.2.2").out;
  const bool answered_during = !done;
  EXPECT_EQ(busy, ADMIN_BUSY);
  EXPECT_TRUE(answered_during) << "the second login waited for the first check";
  const bool still_running = !done;
  EXPECT_TRUE(lists(admin_from(dir, "x", login_body("pw"), "192.0.2.9"))) << "the known origin was kept out";
  EXPECT_TRUE(still_running) << "the slow check ended before the known origin's login began";
  if (sysconf(_SC_NPROCESSORS_ONLN) >= 8) {
    const std::string other = admin_from(dir, "y", login_body("pw"), "192.0.2.3").out;
    EXPECT_NE(other.find("NAME=\"del_target\""), std::string::npos) << "another board's login waited";
  }
  slow.join();
  EXPECT_EQ(first, LOGIN_FAILED);
  EXPECT_NE(admin_from(dir, "x", login_body("pw"), "192.0.2.2").out.find("NAME=\"del_target\""), std::string::npos)
      << "the board's rule let go when its check ended";
}

// Without the limits file (a directory that the program may not write, and none made for it), a
// board still has one check at a time: on a byte of the board's lock file where one was made for
// it, and then none on the board file, whose flock a network file system may count against any
// byte lock of it; without a lock file either, on the board file itself.
TEST(Limits, WithoutTheLimitsFileABoardStillHasOneCheckAtATime) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const std::string hash = slow_hash("pw");
  const auto login = [](const std::string &password, const std::string &origin) {
    launch l;
    l.words = {"admin", "x"};
    l.body = login_body(password);
    l.env = {{"REMOTE_ADDR", origin}};
    l.as_nobody = true;
    return l;
  };
  for (const bool lock_file : {true, false}) {
    board_dir dir;
    dir.write("x.ini", "password=" + hash + "\n*a\n");
    chmod(dir.file("x.ini").c_str(), 0666);
    if (lock_file) {
      dir.write(".x.ini.lock", "");
      chmod(dir.file(".x.ini.lock").c_str(), 0666);
    }
    chmod(dir.path().c_str(), 0555);
    running slow = start(dir, login("wrong", "192.0.2.1"));
    ASSERT_TRUE(check_under_way(dir, lock_file ? ".x.ini.lock" : "x.ini")) << lock_file;
    EXPECT_TRUE(!lock_file || !range_locked(dir.file("x.ini"))) << "a byte of the board file is locked";
    EXPECT_EQ(run(dir, login("pw", "192.0.2.2")).out, ADMIN_BUSY) << lock_file;
    EXPECT_EQ(finish(slow).out, LOGIN_FAILED) << lock_file;
    EXPECT_FALSE(dir.exists(".limits"));
  }
}

// The site lets only a few checks run at once (a quarter of the processors, 1 to 4), whatever
// boards and origins they come from: the rest are answered busy at once.
TEST(Limits, TheSiteRunsOnlyAFewChecksAtOnce) {
  board_dir dir;
  const std::string hash = slow_hash("pw");
  constexpr int LOGINS = 6;
  // Names built with std::string on the left: g++ 12's -Wrestrict misreads "b" + std::to_string(k).
  const auto board = [](int k) { return std::string("b") + std::to_string(k); };
  for (int k = 0; k < LOGINS; k++) dir.write(board(k) + ".ini", "password=" + hash + "\n*a\n");
  std::vector<std::string> pages(LOGINS);
  run_web(dir, {board(0)}); // the program set up in the directory before the runs at once
  std::vector<std::thread> runs;
  for (int k = 0; k < LOGINS; k++)
    runs.emplace_back([&, k] {
      pages[static_cast<size_t>(k)] =
          admin_from(dir, board(k), login_body("wrong"), std::string("192.0.2.") + std::to_string(k + 1)).out;
    });
  for (auto &t : runs) t.join();
  const long slots = std::clamp(sysconf(_SC_NPROCESSORS_ONLN) / 4, 1L, 4L);
  const auto checked = std::count(pages.begin(), pages.end(), LOGIN_FAILED);
  const auto busy = std::count(pages.begin(), pages.end(), ADMIN_BUSY);
  EXPECT_EQ(checked + busy, LOGINS);
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, slots);
}

// Each origin has a budget of checks (five at once, then one each half minute), on every board
// together; other origins get in meanwhile. An IPv6 /64 is one origin, and behind a trusted proxy
// each visitor that it reports is one, whatever else the header holds.
// An administration request as admin() makes it, but to the dynamically linked program with its
// clock held at one second (bench/fake_clock.c): a budget refills with the wall clock, and under
// memcheck on a busy machine the checks of one test took over a minute, enough for a refill.
cgi_response admin_held_clock(const board_dir &dir, const std::string &board, const std::string &body,
                              std::map<std::string, std::string> env) {
  if (!std::filesystem::is_symlink(dir.file("bbs.cgi")))
    std::filesystem::create_symlink(BBS_CGI_DYNAMIC, dir.file("bbs.cgi"));
  std::vector<std::string> words{"admin"};
  if (!board.empty()) words.push_back(board);
  env.emplace("REMOTE_ADDR", "127.0.0.1");
  env["CONTENT_LENGTH"] = std::to_string(body.size());
  env["LD_PRELOAD"] = FAKE_CLOCK;
  env["BENCH_FAKE_TIME"] = "1740000000";
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0"; // the sanitizer build's runtime is not preloaded first
  auto r = run_program(dir.file("bbs.cgi"), words, env, body, dir.path());
  EXPECT_EQ(r.status, 0);
  return r;
}

TEST(Admin, AnOriginPastItsBudgetOfChecksIsBusyWhileOthersGetIn) {
  board_dir dir;
  const std::string hash = cheap_hash("pw");
  dir.write(BOARD, "password=" + hash + "\n*a\n");
  dir.write("y.ini", "password=" + hash + "\n*b\n");
  dir.write("z.ini", "password=" + hash + "\n*c\n");
  const std::pair<const std::string, std::string> PROXY{"BBS_TRUSTED_PROXIES", "127.0.0.1"};
  struct row {
    std::string board;
    std::map<std::string, std::string> spent; // the origin that uses its budget up
    std::map<std::string, std::string> same;  // the same origin, written otherwise
    std::map<std::string, std::string> other; // another one
  };
  const std::vector<row> rows = {
      {"", {{"REMOTE_ADDR", "198.51.100.9"}}, {{"REMOTE_ADDR", "198.51.100.9"}}, {{"REMOTE_ADDR", "198.51.100.10"}}},
      {"y",
       {{"REMOTE_ADDR", "2001:db8::1"}},
       {{"REMOTE_ADDR", "2001:db8::ffff"}},
       {{"REMOTE_ADDR", "2001:db8:0:1::1"}}},
      {"z",
       {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.5"}, PROXY},
       {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "9.9.9.9, 203.0.113.5"}, PROXY},
       {{"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "203.0.113.6"}, PROXY}},
  };
  for (const auto &r : rows) {
    for (int k = 0; k < 5; k++)
      EXPECT_EQ(admin_held_clock(dir, r.board, login_body("wrong"), r.spent).out, LOGIN_FAILED) << r.board;
    EXPECT_EQ(admin_held_clock(dir, r.board, login_body("pw"), r.spent).out, ADMIN_BUSY)
        << r.board << ": the sixth check";
    EXPECT_EQ(admin_held_clock(dir, r.board, login_body("pw"), r.same).out, ADMIN_BUSY) << r.board;
    EXPECT_TRUE(lists(admin_held_clock(dir, r.board, login_body("pw"), r.other))) << r.board;
  }
  EXPECT_EQ(admin_held_clock(dir, "y", login_body("pw"), {{"REMOTE_ADDR", "198.51.100.9"}}).out, ADMIN_BUSY)
      << "a budget spans the boards";
  // A board without a password has nothing to check, and takes nothing from the budget.
  dir.write("e.ini", "*e\n");
  for (int k = 0; k < 8; k++)
    EXPECT_TRUE(lists(admin_held_clock(dir, "e", login_body(""), {{"REMOTE_ADDR", "198.51.100.20"}}))) << k;
  for (int k = 0; k < 5; k++)
    EXPECT_EQ(admin_held_clock(dir, "", login_body("wrong"), {{"REMOTE_ADDR", "198.51.100.20"}}).out, LOGIN_FAILED);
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
    EXPECT_EQ(admin(dir, r.board, delete_body(fresh_token("", file), digest("a")), env).out,
              deletion_page("*a", r.redirect, r.program))
        << r.board << " " << r.script_name;
    EXPECT_EQ(dir.read(file), "");
  }
}

// Boards beyond what a request loads (300000 bytes) or splits (5000 lines, or up to a NUL
// byte): the split lines are rewritten, everything from the last split line on is kept byte
// for byte and is no message; but a password line there is one, found by a login and replaced
// by a password change like every other.
struct big_board {
  std::string name;
  std::string split;     // whole lines, each ended by CR LF
  std::string rest;      // from the start of the last split line to the end of the file
  std::string rest_line; // the last split line as loaded, when it begins with "*": without it
  std::string password;  // the one that logs in
};

std::vector<big_board> big_boards(const std::string &hash) {
  std::vector<big_board> boards;
  {
    big_board b{"bytes", "password=\r\nmessage lines:\r\n*keep\r\n*target\r\n", "", "", "pw"};
    for (int k = 0; b.split.size() < 299700; k++)
      b.split += "*fill" + std::to_string(k) + std::string(190, 'f') + "\r\n";
    const std::string cut = "*cut" + std::string(300000 - b.split.size() + 40, 'c'); // reaches past the limit
    b.rest = cut + "\r\n*target\r\npassword=" + hash + "\r\n*after\r\n";
    b.rest_line = cut.substr(1, 300000 - b.split.size() - 1);
    boards.push_back(b);
  }
  for (const bool with_password : {true, false}) {
    big_board b{with_password ? "lines" : "lines, the 5000th a password line", with_password ? "password=\r\n" : "", "",
                "", with_password ? "" : "pw"};
    b.split += "*target\r\n";
    for (int k = with_password ? 2 : 1; k < 4999; k++) b.split += "*m" + std::to_string(k) + "\r\n";
    b.rest = with_password ? "*tail\r\n" : "password=" + hash + "\r\n";
    for (int k = 5000; k < 6000; k++) b.rest += "*r" + std::to_string(k) + "\r\n*target\r\n";
    b.rest_line = with_password ? "tail" : "";
    boards.push_back(b);
  }
  boards.push_back(
      {"nul", "password=\r\n*keep\r\n*target\r\n", "*tar\0get\r\n*after\r\npassword="s + hash + "\r\n", "tar", "pw"});
  return boards;
}

TEST(Admin, BoardsBeyondTheLimitsKeepEverythingNotSplit) {
  const std::string hash = cheap_hash("pw");
  for (const auto &b : big_boards(hash)) {
    const std::string file = b.split + b.rest;
    const std::string split_lf = replace_all(b.split, "\r\n", "\n");
    const std::string token = fresh_token(b.password.empty() ? "" : hash);
    {
      board_dir dir;
      dir.write(BOARD, file);
      EXPECT_EQ(admin(dir, "", login_body(b.password == "pw" ? "" : "pw")).out, LOGIN_FAILED) << b.name;
      const auto out = admin(dir, "", login_body(b.password)).out;
      const size_t messages = count_of("\n" + b.split, "\n*");
      EXPECT_EQ(count_of(out, "NAME=\"del_target\""), messages) << b.name;
      EXPECT_TRUE(out.ends_with(LIST_CLOSE + ADMIN_TAIL)) << b.name;
    }
    {
      board_dir dir;
      dir.write(BOARD, file);
      EXPECT_EQ(admin(dir, "", delete_body(token, digest("target"))).out, deletion_page("*target")) << b.name;
      EXPECT_TRUE(same_bytes(dir.read(BOARD), replace_all("\n" + split_lf, "\n*target\n", "\n").substr(1) + b.rest))
          << b.name;
    }
    if (!b.rest_line.empty()) {
      board_dir dir;
      dir.write(BOARD, file);
      EXPECT_EQ(admin(dir, "", delete_body(token, digest(b.rest_line))).out, deletion_page("")) << b.name;
      EXPECT_TRUE(same_bytes(dir.read(BOARD), split_lf + b.rest)) << b.name;
    }
    {
      board_dir dir;
      dir.write(BOARD, file);
      EXPECT_NE(admin(dir, "", login_body(b.password, "n3w", "n3w")).out.find(PASSWORD_CHANGED), std::string::npos)
          << b.name;
      const std::string after = dir.read(BOARD);
      const std::string now = stored_in(after);
      EXPECT_TRUE(hash_takes(now, "n3w")) << b.name;
      // Every password line holds the new hash, in the split lines and in the rest alike.
      const std::string expected = replace_all(split_lf, "password=\n", "password=" + now + "\n") +
                                   replace_all(b.rest, "password=" + hash, "password=" + now);
      EXPECT_TRUE(same_bytes(after, expected)) << b.name;
      EXPECT_NE(admin(dir, "", login_body("n3w")).out.find("NAME=\"del_target\""), std::string::npos) << b.name;
    }
  }
}

} // namespace
