// The password store on in-memory boards: which line is the password line, and a lookup that
// stays within its result buffer whatever a hand-edited board holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/inifile.h"
#include "board/passwd.h"

namespace {

int split(const std::string &data) {
  memcpy(notes, data.data(), data.size());
  notes[data.size()] = '\0';
  return split_inifile(static_cast<int>(data.size()));
}

TEST(Passwd, TheLastPasswordLineCountsAndTheUnsplitRestNever) {
  struct row {
    std::string board;
    bool rest; // the last split line is the unsplit rest of a larger board
    int expected;
  };
  const std::vector<row> rows = {
      {"", false, -1},
      {"passwor\npassword\n password=x\n", false, -1},
      {"PASSWORD=a\nx\npassword=b\n", false, 2},
      {"\npassword=b", false, 1},
      {"PassWord=\x82\xA0\r\n*m\r\n", false, 0},
      {"password=a\nx\npassword=rest", true, 0},
      {"password=rest", true, -1},
  };
  for (const auto &r : rows) EXPECT_EQ(last_password_line(split(r.board), r.rest), r.expected) << r.board;
}

TEST(Passwd, LookupKeepsTheWholeValueWithinItsBuffer) {
  char path[] = "/tmp/passwd-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string board = "password=first\r\n*m\r\npassword=0123456789abcdef \r\n";
  ASSERT_EQ(write(fd, board.data(), board.size()), static_cast<ssize_t>(board.size()));
  close(fd);
  char whole[64];
  EXPECT_STREQ(get_paswd(path, whole, sizeof whole), "0123456789abcdef ") << "the trailing space stays";
  char small[9] = {};
  small[8] = 'X';
  EXPECT_STREQ(get_paswd(path, small, 8), "0123456");
  EXPECT_EQ(small[8], 'X') << "nothing is written past the given size";
  unlink(path);
}

} // namespace
