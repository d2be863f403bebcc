// bbsctl export and import: a board and its archive as JSON Lines in UTF-8 and back, byte for
// byte, on boards holding bytes that no Unicode character stands for; what import refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <string>
#include <vector>

#include "bbsctl_run.h"
#include "cgi_run.h"
#include "text.h"

namespace {

// A message line as the board stores it, numbered or not, around its date, name and body.
std::string message(const std::string &date, const std::string &name, const std::string &body, long long number = 0) {
  return (number > 0 ? "*<!--No." + std::to_string(number) + "-->" : std::string("*")) +
         "<TD BGCOLOR=\"#778EFF\" NOWRAP WIDTH=\"100%\"><FONT COLOR=\"#FFFFFF\"><STRONG>" + date +
         "</STRONG></FONT></TD></TR><TR><TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#E8FFEE\"><FONT SIZE=\"+1\">" + name +
         "\x81@ </FONT></TD><TR><TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\">" +
         sjis("電子メール： ") +
         "<A HREF=\"mailto:a@b\">a@b</A><BR></FONT></TD></TR><TR><TD WIDTH=\"14\" NOWRAP ROWSPAN=\"2\" "
         "background=\"bbs.cgi?side.gif\"><FONT SIZE=\"-1\">\x81@ </FONT></TD><TD BGCOLOR=\"#C1FFD2\" "
         "COLSPAN=\"2\"><TABLE BORDER=\"0\" CELLPADDING=\"6\" CELLSPACING=\"0\" WIDTH=\"99%\" "
         "BGCOLOR=\"#FFFFFF\"><TR><TD>" +
         body +
         "<BR></TD></TR></TABLE></TD></TR><TD NOWRAP BGCOLOR=\"#C1FFD2\" ALIGN=\"right\" VALIGN=\"top\"><FONT "
         "COLOR=\"#4A4A4A\" SIZE=\"-1\">\x81\xA3 </FONT></TD><TD BGCOLOR=\"#C1FFD2\" ALIGN=\"left\" "
         "VALIGN=\"top\"><FONT COLOR=\"#4A4A4A\" SIZE=\"-1\"><EM>" +
         sjis("接続： ") + "host.example </EM></FONT>";
}

const std::string DATE = sjis("2026年12月 1日（火） 午前 9時 5分");

// The board's messages, newest first: Unicode cannot hold every byte of them (0xA0, 0xFD, a pair
// without a character, a lone lead byte), one holds a control byte, one is of no message's shape.
const std::vector<std::string> ON_BOARD = {
    message(DATE, "n3", "bytes \xA0\xFD\x85\x40 and \x82", 9),
    message(DATE, "\x8ER\x93\x63", "ctrl \x01\x1B end", 8),
    "*<B>a line the owner wrote by hand</B> \xFF",
    message(DATE, "old", "an unnumbered line"),
};
// The archive's parts, oldest first, each holding lines oldest first.
const std::vector<std::pair<std::string, std::vector<std::string>>> PARTS = {
    {"2026-11", {message(DATE, "a", "first", 1), message(DATE, "b", "second \xFD", 2)}},
    {"2026-12", {message(DATE, "c", "third", 3), "*not a message \x85\x40"}},
};

std::string part_bytes(const std::vector<std::string> &lines) {
  std::string bytes;
  for (const std::string &l : lines) bytes += l + "\n";
  return bytes;
}

// A board x with those messages and parts, its password set, and an empty board y.
void make_boards(const board_dir &dir) {
  std::string record = "archived=";
  for (size_t k = PARTS.size(); k-- > 0;) {
    record += PARTS[k].first + ":" + std::to_string(part_bytes(PARTS[k].second).size()) + ":" +
              std::to_string(PARTS[k].second.size()) + (k > 0 ? " " : "\n");
  }
  dir.write("x.ini", "title=t\npassword=" + SOME_HASH + "\nnumber=10\n" + record + "message lines:\n" +
                         part_bytes(ON_BOARD) + "; after the messages\n");
  std::filesystem::create_directory(dir.file(".x.archive"));
  for (const auto &[name, lines] : PARTS) dir.write(".x.archive/" + name + ".ini", part_bytes(lines));
  dir.write("y.ini", "");
}

std::string decoded(const std::string &b64) {
  std::string bytes(b64.size(), '\0');
  size_t len = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char *>(bytes.data()), bytes.size(), b64.data(), b64.size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(len);
  return bytes;
}

TEST(BbsctlExport, EveryMessageOfBoardAndArchiveWithItsBytes) {
  board_dir dir;
  make_boards(dir);
  const auto r = bbsctl({"export", dir.path(), "--board", "x"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("password"), std::string::npos);
  EXPECT_EQ(r.out.find("argon2id"), std::string::npos);
  std::vector<std::pair<std::string, std::string>> expected; // where, line
  for (const std::string &l : ON_BOARD) expected.emplace_back("board", l);
  for (const auto &[name, lines] : PARTS)
    for (const std::string &l : lines) expected.emplace_back(name, l);
  const std::vector<std::string> rows = split_lines(r.out);
  ASSERT_EQ(rows.size(), expected.size()) << r.out;
  for (size_t k = 0; k < rows.size(); k++) {
    const nlohmann::json j = nlohmann::json::parse(rows[k]); // throws on text that is not UTF-8 JSON
    EXPECT_EQ(j["where"], expected[k].first) << k;
    EXPECT_EQ(decoded(j["line"]), expected[k].second) << k;
  }
  // The fields as text, in UTF-8: what Unicode cannot hold as U+FFFD, control characters left out.
  const nlohmann::json first = nlohmann::json::parse(rows[0]);
  EXPECT_EQ(first["number"], 9);
  EXPECT_EQ(first["parsed"], true);
  EXPECT_EQ(first["text"], "bytes \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD@ and \xEF\xBF\xBD");
  EXPECT_EQ(first["name"], "n3");
  EXPECT_EQ(first["email"], "a@b");
  EXPECT_EQ(first["origin"], "host.example");
  EXPECT_EQ(first["time"], "2026-12-01T09:05:00+09:00");
  const nlohmann::json second = nlohmann::json::parse(rows[1]);
  EXPECT_EQ(second["name"], "山田");
  EXPECT_EQ(second["text"], "ctrl  end");
  const nlohmann::json hand = nlohmann::json::parse(rows[2]);
  EXPECT_EQ(hand["parsed"], false);
  EXPECT_TRUE(hand["number"].is_null());
  EXPECT_FALSE(hand.contains("text"));
}

TEST(BbsctlExport, ImportRestoresBoardAndArchiveByteForByte) {
  board_dir dir;
  make_boards(dir);
  const auto exported = bbsctl({"export", dir.path(), "--board", "x"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const auto imported = bbsctl({"import", dir.path(), "--board", "y"}, exported.out);
  ASSERT_EQ(imported.status, 0) << imported.err;
  const std::string board = dir.read("y.ini");
  EXPECT_NE(board.find("message lines:\n" + part_bytes(ON_BOARD)), std::string::npos) << board;
  for (const auto &[name, lines] : PARTS) EXPECT_EQ(dir.read(".y.archive/" + name + ".ini"), part_bytes(lines)) << name;
  // The counter goes past the highest number imported, and the board keeps no password of x's.
  EXPECT_NE(board.find("\nnumber=10\n"), std::string::npos) << board;
  EXPECT_EQ(board.find(SOME_HASH), std::string::npos);
  // Exported again, the board gives the same file.
  const auto again = bbsctl({"export", dir.path(), "--board", "y"});
  EXPECT_EQ(again.out, exported.out);
  // And the program shows the restored board and its archive.
  const auto page = run_web(dir, {}, {{"QUERY_STRING", "archive=2026-11&board=y"}, {"SCRIPT_NAME", "/bbs.cgi"}});
  EXPECT_NE(page.out.find("second \xFD"), std::string::npos);
}

TEST(BbsctlExport, ImportRefusesAndChangesNothing) {
  board_dir dir;
  make_boards(dir);
  const std::string good = bbsctl({"export", dir.path(), "--board", "x"}).out;
  const std::string line = split_lines(good)[0];
  std::string b64(sodium_base64_ENCODED_LEN(5, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char *>("*a\nb"), 4,
                    sodium_base64_VARIANT_ORIGINAL);
  b64.resize(strlen(b64.c_str()));
  const struct {
    const char *what;
    std::string board; // the board imported into
    std::string input;
    const char *reason;
  } cases[] = {
      {"a board with messages", "x", good, "holds messages"},
      {"not JSON", "y", line + "\n{\n", "not a JSON object"},
      {"no line", "y", "{\"where\":\"board\"}\n", "no \"where\" or \"line\""},
      {"a bad place", "y", "{\"where\":\"2026-13\",\"line\":\"Kg==\"}\n", "neither"},
      {"not base64", "y", "{\"where\":\"board\",\"line\":\"*?!\"}\n", "not base64"},
      {"a line break in a line", "y", "{\"where\":\"board\",\"line\":\"" + b64 + "\"}\n", "not one message line"},
      {"parts out of order", "y",
       "{\"where\":\"2026-12\",\"line\":\"Kg==\"}\n{\"where\":\"2026-11\",\"line\":\"Kg==\"}\n", "not in order"},
  };
  for (const auto &c : cases) {
    const std::string before = dir.read(c.board + ".ini");
    const auto r = bbsctl({"import", dir.path(), "--board", c.board}, c.input);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(dir.read(c.board + ".ini"), before) << c.what;
    EXPECT_FALSE(dir.exists(".y.archive")) << c.what;
  }
}

} // namespace
