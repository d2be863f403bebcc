// A full board keeps taking posts: sequences of real posts, as they fill a board, each checked
// for its answer and for the board it leaves (within the bytes that are read, newest message on
// top, nothing after the messages lost).
#include <gtest/gtest.h>

#include <random>

#include "cgi_run.h"
#include "expected_pages.h"
#include "text.h"

namespace {

struct sequence_case {
  const char *what;
  std::string settings;              // the lines before the marker
  int posts;                         // how many
  std::function<size_t(int)> length; // the message length of post k
  std::string user_agent;            // HTTP_USER_AGENT of every post ("" for none)
};

std::string percent_free(size_t n, int k) {
  std::string s = std::string("k").append(std::to_string(k)) + "-";
  while (s.size() < n) s += static_cast<char>('a' + s.size() % 26);
  return s.substr(0, n);
}

TEST(FullBoard, PostsKeepBeingStoredAsTheBoardFills) {
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<size_t> short_post(20, 300);
  std::vector<size_t> lengths(900);
  for (size_t &n : lengths) n = short_post(rng);
  const std::vector<sequence_case> cases = {
      {"max=4970, 900 posts of 20-300 bytes", "max=4970\n", 900, [&](int k) { return lengths[k]; }, ""},
      {"max=50, 44 posts of 5970 bytes, then posts of 1000-5000 bytes", "max=50\n", 60,
       [](int k) { return k < 44 ? 5970 : 1000 + 250 * (k - 44); }, ""},
      {"a browser name of 8000 double quotes", "", 26, [](int) { return 40; }, std::string(8000, '"')},
  };
  for (const sequence_case &c : cases) {
    board_dir dir;
    const std::string tail = "password=\n; kept after the messages\n";
    dir.write("vovadovu.ini", c.settings + "message lines:\n" + tail);
    int refused = 0;
    for (int k = 0; k < c.posts; k++) {
      const std::string message = percent_free(c.length(k), k);
      const std::string body = "name=n&message=" + message;
      std::map<std::string, std::string> env = {{"SCRIPT_NAME", "/bbs.cgi"},
                                                {"CONTENT_LENGTH", std::to_string(body.size())}};
      if (!c.user_agent.empty()) env["HTTP_USER_AGENT"] = c.user_agent;
      const cgi_response r = run_web(dir, {"post"}, env, body);
      if (r.out != posted_page()) {
        refused++;
        ADD_FAILURE() << c.what << ": post " << k
                      << " not stored: " << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        continue;
      }
      const std::string board = dir.read("vovadovu.ini");
      ASSERT_LE(board.size(), 300000u) << c.what << ", post " << k;
      const size_t newest = board.find("\n*");
      ASSERT_NE(newest, std::string::npos);
      ASSERT_NE(board.find(message + "<BR>", newest), std::string::npos)
          << c.what << ": post " << k << " is not on top";
      ASSERT_TRUE(board.ends_with(tail)) << c.what << ": the lines after the messages, post " << k;
    }
    EXPECT_EQ(refused, 0) << c.what;
    if (!c.user_agent.empty()) {
      // At most 512 bytes of the browser name are kept, each '"' written as "&quot;".
      const std::string board = dir.read("vovadovu.ini");
      const size_t at = board.find(" &lt;- ");
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(board.compare(at + 7, 512 * 6 + 1,
                              [] {
                                std::string q;
                                for (int i = 0; i < 512; i++) q += "&quot;";
                                return q + " ";
                              }()),
                0);
    }
  }
}

// The oldest messages make room for a post: once one message has to go, every message older
// than it goes too, however small. What stays is always the newest messages, none missing among
// them. Messages of one size cannot tell that from a drop that only passes over the message that
// does not fit, so here that message is a large one, with small older ones below it that would.
TEST(FullBoard, RoomIsMadeByDroppingEveryMessageFromTheFirstThatDoesNotFit) {
  struct row {
    const char *what;
    std::string settings;
    size_t above; // messages of 1000 bytes above the large one, newer than it
    size_t kept;  // how many old messages stay, from the newest
  };
  // The large message takes the board to 299000 bytes, 20 messages of 100 bytes below it: a post
  // of 5000 bytes does not fit with all of it, and the large message has to go.
  const std::vector<row> rows = {
      {"a large message among the oldest", "max=4970\n", 50, 50},
      {"the large message on top", "max=4970\n", 0, 0},
      {"the large message within max=3 + 5", "max=3\n", 3, 3},
  };
  const std::string head = "message lines:\n";
  const std::string tail = "password=\n"; // after the run of messages: always kept
  for (const row &r : rows) {
    std::vector<size_t> sizes(r.above, 1000); // each line without its LF, newest first
    sizes.push_back(0);
    sizes.insert(sizes.end(), 20, 100);
    size_t fixed = r.settings.size() + head.size() + tail.size();
    for (const size_t n : sizes) fixed += n + 1;
    sizes[r.above] = 299000 - fixed;
    std::vector<std::string> old;
    for (size_t k = 0; k < sizes.size(); k++) {
      std::string line(1, '*'); // appended, not "*" + a temporary: g++ 12 Release takes that for an overlap
      line += percent_free(sizes[k] - 1, static_cast<int>(k));
      old.push_back(line);
    }
    std::string board = r.settings + head;
    for (const auto &line : old) board += line + "\n";
    board += tail;
    ASSERT_EQ(board.size(), 299000u) << r.what;
    board_dir dir;
    dir.write("vovadovu.ini", board);
    const std::string message = percent_free(5000, 999);
    const std::string body = "name=n&message=" + message;
    const cgi_response p =
        run_web(dir, {"post"}, {{"SCRIPT_NAME", "/bbs.cgi"}, {"CONTENT_LENGTH", std::to_string(body.size())}}, body);
    ASSERT_EQ(p.out, posted_page()) << r.what;
    const std::string after = dir.read("vovadovu.ini");
    const std::string before_new = r.settings + counter_line(2) + head;
    ASSERT_EQ(after.compare(0, before_new.size(), before_new), 0) << r.what;
    const size_t new_end = after.find('\n', before_new.size());
    ASSERT_NE(new_end, std::string::npos) << r.what;
    EXPECT_NE(after.substr(before_new.size(), new_end - before_new.size()).find(message + "<BR>"), std::string::npos)
        << r.what << ": the new message is on top";
    std::string want;
    for (size_t k = 0; k < r.kept; k++) want += old[k] + "\n";
    want += tail;
    const std::string got = after.substr(new_end + 1);
    std::vector<size_t> kept_sizes;
    for (const auto &line : split_lines(got))
      if (line.starts_with("*")) kept_sizes.push_back(line.size());
    EXPECT_TRUE(got == want) << r.what << ": kept " << testing::PrintToString(kept_sizes) << ", the newest " << r.kept
                             << " of them expected";
  }
}

// The host name and address are bounded the same way.
TEST(FullBoard, OriginIsBoundedTo512Bytes) {
  board_dir dir;
  dir.write("vovadovu.ini", "message lines:\n");
  const std::string body = "message=m";
  const std::string host(70000, 'h');
  run_web(dir, {"post"}, {{"CONTENT_LENGTH", std::to_string(body.size())}, {"REMOTE_HOST", host}}, body);
  const std::string board = dir.read("vovadovu.ini");
  EXPECT_NE(board.find(" " + std::string(512, 'h') + " </EM>"), std::string::npos) << board.size();
  EXPECT_EQ(board.find(std::string(513, 'h')), std::string::npos);
}

} // namespace
