// The queue of a board's writers: posts that wait for a board are written in the order they came
// to wait, whichever way the board is rewritten, and a writer that dies or stops while it waits
// or writes holds the others up no longer than the bounded wait. Each writer here is a process of
// its own, started only once the one before it is seen waiting, so that the order they came in is
// known; the board is held by the test until all of them wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cgi_run.h"
#include "expected_pages.h"
#include "launch.h"
#include "text.h"

namespace {

const std::string BOARD = "vovadovu.ini";
const std::string LOCK_FILE = ".vovadovu.ini.lock";
const std::string HEAD = "max=4970\nmessage lines:\n";
const std::string POSTED = posted_page();
const std::string BUSY = busy_page();
constexpr long long BOUND = 60'000'000'000LL; // ns: far past any wait of the program's own

// The ways a board is rewritten, as its directory and links choose.
enum way { BY_RENAME, SECOND_NAME, CLOSED_DIRECTORY };

const char *name_of(way w) {
  return w == BY_RENAME ? "by rename" : w == SECOND_NAME ? "in place (a second name)" : "in place (a closed directory)";
}

// A board of no messages, rewritten the given way. The closed directory takes no file from the
// program, so its lock file is made for it, as for the board file.
void set_up(const board_dir &dir, way w) {
  dir.write(BOARD, HEAD);
  if (w == SECOND_NAME) link(dir.file(BOARD).c_str(), dir.file("second-name").c_str());
  if (w == CLOSED_DIRECTORY) {
    dir.write(LOCK_FILE, "");
    chmod(dir.file(LOCK_FILE).c_str(), 0666);
    close_directory(dir);
  }
}

launch post_of(const std::string &message, way w) {
  launch l;
  l.body = "message=" + message;
  l.as_nobody = w == CLOSED_DIRECTORY;
  return l;
}

// True once the process sleeps in a lock call: the wait for its turn or for the board.
bool waits_for_a_lock(pid_t pid) {
  for (long long until = now_ns() + BOUND; now_ns() < until; usleep(1000)) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    if (f >> call && (call == SYS_flock || call == SYS_fcntl)) return true;
  }
  return false;
}

// The messages on the board after its marker (the counter comes before it), top (the last
// written) to bottom.
std::vector<std::string> messages_of(const std::string &board) {
  std::vector<std::string> texts;
  const size_t marker = board.find(MARKER_LINE);
  if (marker == std::string::npos) return {"<no marker>"};
  for (const auto &line : split_lines(board.substr(marker + MARKER_LINE.size())))
    texts.push_back(message_text(line).value_or(line));
  return texts;
}

// The test's own exclusive lock of the board, as another writer would hold it.
struct held_board {
  int fd;
  explicit held_board(const board_dir &dir) : fd(open(dir.file(BOARD).c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
  }
  ~held_board() { let_go(); }
  held_board(const held_board &) = delete;
  held_board &operator=(const held_board &) = delete;
  void let_go() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

TEST(BoardWriteQueue, WritersWriteInTheOrderTheyCameEvenWhereSomeDieWaiting) {
  struct row {
    way w;
    std::set<int> killed; // the writers killed while they wait
  };
  const std::vector<row> rows = {
      {BY_RENAME, {}}, {SECOND_NAME, {}}, {CLOSED_DIRECTORY, {}}, {BY_RENAME, {1, 3}}, {SECOND_NAME, {0, 4}},
  };
  constexpr int WRITERS = 6;
  for (const auto &r : rows) {
    if (r.w == CLOSED_DIRECTORY && geteuid() != 0) continue; // runs as another user
    const std::string what = std::string(name_of(r.w)) + (r.killed.empty() ? "" : ", some killed");
    board_dir dir;
    set_up(dir, r.w);
    run_set runs(dir);
    std::vector<pid_t> writers;
    {
      held_board held(dir);
      for (int k = 0; k < WRITERS; k++) {
        writers.push_back(runs.start(post_of("writer-" + std::to_string(k), r.w)));
        ASSERT_TRUE(waits_for_a_lock(writers.back())) << what << ": writer " << k << " never came to wait";
      }
      for (const int k : r.killed) kill(writers[static_cast<size_t>(k)], SIGKILL);
    }
    for (size_t n = 0; n < writers.size(); n++) {
      finished f;
      const pid_t pid = runs.wait_any(&f, now_ns() + BOUND);
      ASSERT_GT(pid, 0) << what;
      const auto k = static_cast<int>(std::find(writers.begin(), writers.end(), pid) - writers.begin());
      if (r.killed.count(k) != 0) continue;
      EXPECT_EQ(f.r.out, POSTED) << what << ": writer " << k << ": " << f.r.err;
      EXPECT_EQ(f.r.err, "") << what << ": writer " << k;
    }
    std::vector<std::string> expected;
    for (int k = WRITERS - 1; k >= 0; k--)
      if (r.killed.count(k) == 0) expected.push_back("writer-" + std::to_string(k));
    EXPECT_EQ(messages_of(dir.read(BOARD)), expected) << what;
    EXPECT_TRUE(dir.exists(LOCK_FILE)) << what;
  }
}

// A writer stopped (SIGSTOP) while it holds its turn: the writer behind it gets the busy page at
// the end of the bounded wait (LOCK_WAIT_MS) rather than waiting for good, having been woken for
// it once, not by a timer that ticks; nothing is written meanwhile. Once the stopped writer goes
// on, it ends, and so does the queue's hold: the next post is written.
TEST(BoardWriteQueue, AStoppedWriterHoldsTheNextUpOnlyForTheBoundedWait) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed (apt-get install -y strace)";
  for (const way w : {BY_RENAME, SECOND_NAME}) {
    board_dir dir;
    set_up(dir, w);
    const std::string before = dir.read(BOARD);
    run_set runs(dir);
    const pid_t stopped = runs.start(post_of("stopped", w));
    {
      held_board held(dir);
      ASSERT_TRUE(waits_for_a_lock(stopped)) << name_of(w);
      kill(stopped, SIGSTOP);
    }
    const std::string trace = dir.file("trace");
    launch next = post_of("next", w);
    next.wrapper = {"strace", "-f", "-o", trace, "-e", "trace=flock,fcntl", "-e", "signal=SIGALRM"};
    next.env["ASAN_OPTIONS"] = "detect_leaks=0"; // the leak check cannot run under a tracer
    const finished f = runs.run(next, BOUND);
    EXPECT_EQ(f.r.out, BUSY) << name_of(w) << ": " << f.r.err;
    EXPECT_EQ(dir.read(BOARD), before) << name_of(w);
    int lock_calls = 0;
    int alarms = 0;
    for (const auto &line : split_lines(dir.read("trace"))) {
      lock_calls += line.find("flock(") != std::string::npos || line.find("F_OFD_SETLK") != std::string::npos;
      alarms += line.find("--- SIGALRM") != std::string::npos;
    }
    EXPECT_LE(alarms, 1) << name_of(w);
    EXPECT_LE(lock_calls, 12) << name_of(w) << ": the wait asked for the lock again and again";

    kill(stopped, SIGCONT);
    finished ended;
    ASSERT_EQ(runs.wait_any(&ended, now_ns() + BOUND), stopped) << name_of(w);
    EXPECT_TRUE(ended.r.out == POSTED || ended.r.out == BUSY) << name_of(w) << ": " << ended.r.out;
    const finished after = runs.run(post_of("after", w), BOUND);
    EXPECT_EQ(after.r.out, POSTED) << name_of(w) << ": " << after.r.err;
    EXPECT_EQ(messages_of(dir.read(BOARD)).front(), "after") << name_of(w);
  }
}

} // namespace
