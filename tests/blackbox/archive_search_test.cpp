// The pages that "=" URLs name, through the real program: boards named like their keys, the
// archive's index and parts, the permalink and the search over a board and its archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "expected_pages.h"

namespace {

// Runs the program on board files written for the case and checks the text it prints for a chosen
// query string. Requests mostly go through query(), which hands back the whole response with its
// headers, so a test can look at the status line or the ETag as well as the HTML. The tests that
// need an archive share archived_board(), whose part file runs past the size its board records;
// each of them also checks that the surplus line stays hidden.
const std::map<std::string, std::string> WEB = {{"SCRIPT_NAME", "/bbs.cgi"}};

// env is taken by value, so setting QUERY_STRING here changes neither WEB nor the caller's map; a
// QUERY_STRING already in env is replaced.
std::string query(const board_dir &dir, const std::string &q, std::map<std::string, std::string> env = WEB) {
  env["QUERY_STRING"] = q;
  return run_web(dir, {}, env).out;
}

TEST(QueryPages, BoardsNamedLikeTheNewKeysStillWorkByTheirWords) {
  for (const std::string name : {"board", "no", "archive", "search", "feed", "page", "from"}) {
    board_dir dir;
    dir.write(name + ".ini", "");
    // The bare word must be read as a board's name, even where the same word followed by "=" is a
    // key.
    EXPECT_NE(query(dir, name).find("ACTION=\"bbs.cgi?post+" + name + "\""), std::string::npos) << name;
    // CONTENT_LENGTH has to match the body: "message=" is 8 bytes and "hiya" 4, so 12. Change both
    // together.
    const auto post = run_web(dir, {},
                              {{"SCRIPT_NAME", "/bbs.cgi"},
                               {"QUERY_STRING", "post+" + name},
                               {"REQUEST_METHOD", "POST"},
                               {"CONTENT_LENGTH", "12"}},
                              "message=hiya");
    EXPECT_NE(dir.read(name + ".ini").find("hiya"), std::string::npos) << name;
    EXPECT_NE(query(dir, "admin+" + name).find("?admin+" + name), std::string::npos) << name;
    // and by the new keys
    EXPECT_NE(query(dir, "board=" + name).find(search_line(name)), std::string::npos) << name;
  }
}

TEST(QueryPages, BadValuesGetTheUrlErrorPage) {
  // Among these are a month past 12, a year of two digits, number and page 0 where counting starts
  // at 1, and %00, which decodes to a NUL byte.
  for (const std::string q : {"board=a/b", "board=..", "board=a%00b", "no=", "no=x1", "no=0", "archive=2026-13",
                              "archive=26-12", "archive=2026-12&page=0", "search=a%00", "search=a&from=zz"}) {
    board_dir dir;
    EXPECT_EQ(query(dir, q), url_error_page()) << q;
  }
}

// A board whose archive holds two numbered messages and one old unnumbered one, and whose board
// holds a numbered one.
void archived_board(const board_dir &dir) {
  // The three lines take 15, 22 and 21 bytes, so the board's record below reads 2026-12:58:3, as
  // month, bytes and messages.
  const std::string part = "*old apple pie\n*<!--No.1-->apple one\n*<!--No.2-->pear two\n";
  dir.write("x.ini", "title=t\narchived=2026-12:" + std::to_string(part.size()) +
                         ":3\nmessage lines:\n*<!--No.3-->apple three\n");
  std::filesystem::create_directory(dir.file(".x.archive"));
  // Message 9 starts at byte 58, just past the recorded size, so it is in the file but not part of
  // the archive.
  dir.write(".x.archive/2026-12.ini", part + "*<!--No.9-->uncommitted apple\n");
}

TEST(QueryPages, TheArchiveIndexAndItsPart) {
  board_dir dir;
  archived_board(dir);
  const std::string index = query(dir, "archive=&board=x");
  // The count is 3 although the file has four lines.
  EXPECT_NE(index.find("bbs.cgi?archive=2026-12&amp;board=x\">2026" + sjis("年") + "12" + sjis("月") + "</A> (3" +
                       sjis("件") + ")"),
            std::string::npos);
  const std::string part = query(dir, "archive=2026-12&board=x");
  const auto two = part.find("pear two");
  const auto one = part.find("apple one");
  const auto old = part.find("old apple pie");
  // The file holds its lines oldest first, so the page has to reverse them.
  EXPECT_TRUE(two < one && one < old) << "newest first";
  EXPECT_EQ(part.find("uncommitted"), std::string::npos);
  EXPECT_NE(part.find("<A ID=\"n2\" HREF=\"bbs.cgi?no=2&amp;board=x\""), std::string::npos);
  EXPECT_EQ(part.find("NAME=\"bbsf\""), std::string::npos) << "no posting form";
  EXPECT_NE(part.find(search_line("x")), std::string::npos);
  // The browser's copy is answered with 304 while the board is unchanged.
  const auto at = part.find("ETag: ");
  ASSERT_NE(at, std::string::npos);
  // Skips the 6 characters of "ETag: " and stops before the carriage return, so the tag goes back
  // exactly as it was sent.
  const std::string tag = part.substr(at + 6, part.find('\r', at) - at - 6);
  auto env = WEB;
  env["HTTP_IF_NONE_MATCH"] = tag;
  // rfind from position 0 can match only at the very start, so this asks that the response begin
  // with the 304 status.
  EXPECT_EQ(query(dir, "archive=2026-12&board=x", env).rfind("Status: 304", 0), 0u);
  // The month is well formed, but the board's record has no such part.
  EXPECT_EQ(query(dir, "archive=2026-11&board=x"), url_error_page());
}

TEST(QueryPages, ThePermalinkFindsTheMessageOnTheBoardOrInTheArchive) {
  board_dir dir;
  archived_board(dir);
  const std::string on_board = query(dir, "no=3&board=x");
  EXPECT_NE(on_board.find("apple three"), std::string::npos);
  EXPECT_NE(on_board.find("bbs.cgi?x#n3"), std::string::npos);
  const std::string archived = query(dir, "no=1&board=x");
  EXPECT_NE(archived.find("apple one"), std::string::npos);
  // An archived message links to its part and the page within it, not to the board as message 3
  // does.
  EXPECT_NE(archived.find("bbs.cgi?archive=2026-12&amp;page=1&amp;board=x#n1"), std::string::npos);
  // The number is valid, so the answer is a sentence saying it was not found, not the URL error
  // page.
  EXPECT_NE(query(dir, "no=9&board=x").find(sjis("その番号の書き込みは見つかりませんでした.")), std::string::npos);
}

TEST(QueryPages, SearchReadsTheBoardThenTheArchiveNewestFirst) {
  board_dir dir;
  archived_board(dir);
  // Capitals in the query match small letters in the messages, and the mark goes round the text as
  // stored.
  const std::string page = query(dir, "board=x&kanji=%8A%BF%8E%9A&search=APPLE");
  const auto three = page.find("<MARK>apple</MARK> three");
  const auto one = page.find("<MARK>apple</MARK> one");
  const auto old = page.find("old <MARK>apple</MARK> pie");
  EXPECT_TRUE(three < one && one < old) << page;
  EXPECT_EQ(page.find("pear"), std::string::npos);
  EXPECT_EQ(page.find("uncommitted"), std::string::npos);
  // The words arrive in any code the form sends: EUC-JP, told by its known text.
  dir.write("x.ini", "message lines:\n*" + sjis("カタカナ") + "\n");
  // The word covers only the first half of the stored one, and only that half is marked, in the
  // page's Shift_JIS though it was sent as EUC-JP.
  EXPECT_NE(query(dir, "board=x&kanji=%B4%C1%BB%FA&search=%A5%AB%A5%BF").find("<MARK>" + sjis("カタ") + "</MARK>"),
            std::string::npos);
  // Each "+" in a query stands for a space, so the second row sends nine words, one over the limit
  // of eight.
  const struct {
    std::string q;
    std::string answer;
  } rows[] = {
      {"search=", "検索する言葉を入れてください."},
      {"search=a+b+c+d+e+f+g+h+i", "言葉が多すぎます. 8つまでにしてください."},
      {"search=" + std::string(65, 'x'), "言葉が長すぎます."},
      {"search=" + std::string(1100, 'x'), "言葉が長すぎます."},
      {"search=nothing", "見つかりませんでした."},
  };
  for (const auto &r : rows) EXPECT_NE(query(dir, "board=x&" + r.q).find(sjis(r.answer)), std::string::npos) << r.q;
}

} // namespace
