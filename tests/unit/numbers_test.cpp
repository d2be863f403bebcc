// Message numbers as the one reader reads them, and the archive's part names.
#include "board/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/archive.h"

namespace {

TEST(Numbers, ReadsTheNumberRightAfterTheStar) {
  struct row {
    const char *line;
    long long number;
  };
  const std::vector<row> rows = {
      {"*<!--No.1--><TD BGCOLOR=\"#778EFF\">", 1},
      {"*<!--No.123--><TD>", 123},
      {"*<!--No.999999999999999999--><TD>", 999999999999999999LL}, // 18 digits
      {"*<!--No.1234567890123456789--><TD>", 0},                   // 19 digits: not a number of ours
      {"*<!--No.0--><TD>", 0},
      {"*<!--No.012--><TD>", 0}, // a leading zero: one number has one form
      {"*<!--No.--><TD>", 0},
      {"*<!--No.12-><TD>", 0},
      {"*<!--No.12 --><TD>", 0},
      {"*<!--no.12--><TD>", 0},
      {"*<TD BGCOLOR=\"#778EFF\"><!--No.5-->", 0}, // an old line that holds the text elsewhere
      {"<!--No.5-->", 0},                          // not a message line
      {"**<!--No.5-->", 0},
      {"", 0},
      {"*", 0},
  };
  for (const row &r : rows) EXPECT_EQ(message_number(r.line), r.number) << r.line;
}

TEST(Numbers, WritesThePrefixThatItReads) {
  char buf[NUMBER_PREFIX_BUF];
  for (const long long n : {1LL, 42LL, 999999999999999999LL}) {
    const std::string line = std::string(number_prefix(n, buf)) + "<TD>";
    EXPECT_EQ(message_number(line.c_str()), n);
  }
  EXPECT_STREQ(number_prefix(7, buf), "*<!--No.7-->");
}

TEST(Numbers, PartNamesAreYearAndMonth) {
  for (const char *good : {"2026-12", "1999-01", "0001-10"}) EXPECT_TRUE(valid_part_name(good)) << good;
  for (const char *bad : {"2026-13", "2026-00", "2026-1", "26-12", "2026-12.ini", "2026_12", "abcd-ef", "", "../0001"})
    EXPECT_FALSE(valid_part_name(bad)) << bad;
}

TEST(Numbers, ArchiveDirectoryIsADotDirectoryBesideTheBoard) {
  char buf[64];
  ASSERT_TRUE(archive_dir_of("/srv/bbs/vovadovu.ini", buf, sizeof buf));
  EXPECT_STREQ(buf, "/srv/bbs/.vovadovu.archive");
  ASSERT_TRUE(archive_dir_of("x.ini", buf, sizeof buf));
  EXPECT_STREQ(buf, ".x.archive");
  EXPECT_FALSE(archive_dir_of("/srv/bbs/x.txt", buf, sizeof buf));
}

} // namespace
