// Splitting a board file into lines, and reading its settings.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/helpers.h"
#include "base/request.h"
#include "board/boardfile.h"
#include "board/inifile.h"

namespace {

using namespace std::string_literals;

std::vector<std::string> split(const std::string &data) {
  memcpy(notes, data.data(), data.size());
  notes[data.size()] = '\0';
  const int n = split_inifile(static_cast<int>(data.size()));
  std::vector<std::string> lines;
  for (int k = 0; k < n; k++) lines.emplace_back(inifile_lines[k]);
  return lines;
}

using lines = std::vector<std::string>;

TEST(BoardFile, SplitsAtEveryKindOfLineBreak) {
  struct row {
    std::string data;
    lines expected;
  };
  const std::vector<row> rows = {
      {"", {""}},
      {"\n", {"", ""}},
      {"abc", {"abc"}},
      {"a\nb\n", {"a", "b", ""}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"a\n\rb\n\r", {"a", "b", ""}},
      {"a\rb", {"a", "b"}},
      {"a\r\rb\n\nc", {"a", "", "b", "", "c"}},
      {"\nfirst", {"", "first"}},
      {"\r\nfirst", {"", "first"}},
      // After a lead byte the next byte belongs to the character, even when it is a break:
      // 0x81 0x81 then CR LF keeps the CR; the LF ends the line.
      {"x\x81\x81\r\ny", {"x\x81\x81\r", "y"}},
      {"\x82\xA0\nz", {"\x82\xA0", "z"}}, // 0xA0 is no lead byte
      {"\x81\nz", {"\x81\nz"}},
      // A NUL ends the text of its line, but the scan goes on behind it: the next line is there.
      {"a\nb\0c\nd"s, {"a", "b", "d"}},
  };
  for (const auto &row : rows) EXPECT_EQ(split(row.data), row.expected) << testing::PrintToString(row.data);
}

TEST(BoardFile, NulInsideTheDataStillSplitsTheLinesBehindIt) {
  const std::string data("a\nb\0c\nd", 7);
  memcpy(notes, data.data(), data.size());
  notes[data.size()] = '\0';
  ASSERT_EQ(split_inifile(7), 3);
  EXPECT_STREQ(inifile_lines[2], "d");
}

TEST(BoardFile, StopsAtFiveThousandLines) {
  std::string data;
  for (int k = 0; k < 5003; k++) data += "l\n";
  const auto got = split(data);
  ASSERT_EQ(got.size(), 5000u);
  EXPECT_EQ(got[4998], "l");
  EXPECT_EQ(got[4999], "l\nl\nl\nl\n"); // the rest, breaks and all
}

// The split rule one byte at a time: a CR or LF is a break unless the byte before it is a
// Shift_JIS lead byte; CR LF and LF CR are one break; at most `limit` lines, the rest in the last.
struct model_split {
  std::vector<std::string> lines;
  bool unsplit = false;
};
model_split split_model(const std::string &d, size_t limit) {
  auto lead = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); };
  auto is_break = [&](size_t j) { return (d[j] == '\r' || d[j] == '\n') && (j == 0 || !lead(d[j - 1])); };
  model_split m;
  std::string line;
  size_t j = 0;
  for (; j < d.size() && m.lines.size() + 1 < limit; j++) {
    if (!is_break(j)) {
      line += d[j];
      continue;
    }
    m.lines.push_back(line);
    line.clear();
    if (j + 1 < d.size() && d[j] != d[j + 1] && (d[j + 1] == '\r' || d[j + 1] == '\n')) j++;
  }
  for (size_t k = j; k < d.size(); k++) m.unsplit = m.unsplit || is_break(k);
  line += d.substr(j);
  m.lines.push_back(line);
  for (auto &l : m.lines) l = l.substr(0, l.find('\0')); // each line is read up to a NUL
  return m;
}

TEST(BoardFile, SplitAgreesWithTheByteByByteRule) {
  std::mt19937 rng(5000);
  const char alphabet[] = {'a', '\r', '\n', '\x81', '\x9f', '\xe0', '\xfc', '\xa0', '\x80', '\0', ';', '*'};
  for (int round = 0; round < 3000; round++) {
    // Short texts near the line limit as well as longer ones with few breaks.
    const bool many_lines = round % 3 == 0;
    std::string data;
    const size_t n = many_lines ? 9990 + rng() % 30 : rng() % 2000;
    for (size_t k = 0; k < n; k++) {
      data += many_lines ? (k % 2 == 1 ? (rng() % 4 == 0 ? '\r' : '\n') : alphabet[rng() % sizeof alphabet])
                         : alphabet[rng() % sizeof alphabet];
    }
    const model_split want = split_model(data, LINES_MAX);
    ASSERT_EQ(split(data), want.lines) << "round " << round;
    ASSERT_EQ(req.lines_unsplit, want.unsplit) << "round " << round;
  }
}

TEST(BoardFile, ReadsAtMostItsBufferFromAFile) {
  for (const size_t size : {299999u, 300000u, 300001u, 400000u}) {
    FILE *f = tmpfile();
    const std::string data(size, 'x');
    fwrite(data.data(), 1, size, f);
    fflush(f);
    rewind(f);
    const int n = read_inifile(fileno(f));
    EXPECT_EQ(n, static_cast<int>(std::min<size_t>(size, NOTES_MAX)));
    EXPECT_EQ(notes[n], '\0');
    EXPECT_EQ(notes[NOTES_MAX], '\0');
    fclose(f);
  }
}

void load(const std::string &data, int default_marker) {
  memcpy(notes, data.data(), data.size());
  notes[data.size()] = '\0';
  get_bbs_settings(split_inifile(static_cast<int>(data.size())), default_marker);
}

TEST(BoardFile, SettingsAreTheRestOfTheirLine) {
  load("TITLE=My board\ntarget=_top \nbackground=\nbodytitle=<B>x</B>\nbodyoption=o=p\n", 0);
  EXPECT_STREQ(bbs_title, "My board");
  EXPECT_STREQ(bbs_target, "_top ");
  EXPECT_STREQ(bbs_background, "");
  EXPECT_STREQ(bbs_bodytitle, "<B>x</B>");
  EXPECT_STREQ(bbs_bodyoption, "o=p");
  EXPECT_EQ(bbs_message_max, 50);
  EXPECT_EQ(bbs_message_startline, 0);

  load(" title=x\n;title=y\n*title=z\n", -1);
  EXPECT_EQ(bbs_title, nullptr);
  EXPECT_EQ(bbs_message_startline, -1);
}

TEST(BoardFile, LastOccurrenceCounts) {
  struct row {
    std::string data;
    int max;
    int marker;
  };
  const std::vector<row> rows = {
      {"max=10\nmax=20\n", 20, 0},
      {"max=abc\n", 0, 0},
      {"max= -1\n", -1, 0},
      {"max=4971\n", 4971, 0},
      {"max=99999999999999\n", 2147483647, 0},
      {"x\nMESSAGE LINES:\n*a\nmessage lines: and more\n*b\n", 50, 3},
      {"message lines\n", 50, 0},
  };
  for (const auto &row : rows) {
    load(row.data, 0);
    EXPECT_EQ(bbs_message_max, row.max) << row.data;
    EXPECT_EQ(bbs_message_startline, row.marker) << row.data;
  }
}

// A board is told apart from every later change by its stat alone only when its times are
// further from its read than the clock tick that stamps them: the kernel's coarse tick (a few
// milliseconds), or whole seconds where the file system keeps no more.
TEST(BoardFile, SettledOnlyWhenItsTimesAreTicksBeforeItsRead) {
  struct row {
    const char *what;
    timespec mtime, ctime;
    bool settled;
  };
  const timespec read_at{1000000, 500000000};
  const std::vector<row> rows = {
      {"changed three seconds before", {999997, 500000000}, {999997, 500000000}, true},
      {"changed a millisecond before", {1000000, 499000000}, {1000000, 499000000}, false},
      {"changed long ago, its inode a millisecond before", {999000, 1}, {1000000, 499000000}, false},
      {"whole seconds, one and a half before", {999999, 0}, {999999, 0}, false},
      {"whole seconds, three before", {999997, 0}, {999997, 0}, true},
      {"changed after the read (the clock was set back)", {1000001, 1}, {1000001, 1}, false},
  };
  for (const auto &r : rows) {
    struct stat st {};
    st.st_mtim = r.mtime;
    st.st_ctim = r.ctime;
    EXPECT_EQ(board_settled(st, read_at), r.settled) << r.what;
  }
}

TEST(Helpers, CompareIgnoresTheCaseOfAsciiLettersOnly) {
  struct row {
    const char *a, *b;
    int n, expected;
  };
  const row rows[] = {
      {"Title=x", "title=", 6, 0}, {"abc", "abd", 3, -1}, {"ab", "abc", 3, -1}, {"abc", "ab", 3, 1},
      {"abc", "ABD", 2, 0},        {"x", "y", 0, 0},      {"x", "y", -3, 0},    {"\xC0", "\xE0", 1, -1},
      {"[", "{", 1, -1},           {"", "", 5, 0},
  };
  for (const auto &r : rows) EXPECT_EQ(m_strncmpi(r.a, r.b, r.n), r.expected) << r.a << " " << r.b;
}

TEST(Helpers, EscapeDigitsDecodeToOneByteWhateverTheyAre) {
  struct row {
    const char *two;
    unsigned char expected;
  };
  const row rows[] = {{"41", 0x41}, {"4a", 0x4A}, {"4A", 0x4A}, {"zz", 0xEA}, {"G1", 0x71}, {"4", 0xD0}, {"", 0xD0}};
  for (const auto &r : rows) {
    char buf[3] = {};
    memcpy(buf, r.two, strlen(r.two));
    EXPECT_EQ(hstochar(buf), r.expected) << r.two;
  }
}

} // namespace
