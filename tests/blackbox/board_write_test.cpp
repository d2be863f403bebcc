// Board writes under stress and faults: many posts at once with readers in between, a file-size
// limit, writers killed at random moments, a board held locked, failing system calls, and a
// directory the program cannot write in. A board must never lose a post that was confirmed, and
// never be seen or left half written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/texts.h"
#include "bbs_config.h"
#include "cgi_run.h"
#include "expected_pages.h"
#include "launch.h"
#include "summary.h"

namespace {

const std::map<std::string, std::string> WEB = {{"SCRIPT_NAME", "/cgi-bin/bbs.cgi"}};
const std::string TMP = ".vovadovu.ini.tmp"; // the rewrite's temporary file beside the board

const std::string POSTED = posted_page();

const std::string WRITE_FAILED = write_failed_page();
const std::string BUSY = busy_page();

launch post_of(const std::string &message) {
  launch l;
  l.body = "message=" + message;
  return l;
}

int lines_of(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

// The message area of a board file of settings that posts have numbered from 1 on: the counter
// right before the marker, one above the numbers taken, and every line after the marker one whole
// message line, the numbered ones numbered from the counter down to 1, newest first. Returns the
// lines, or fails the test with the first broken one.
std::vector<std::string> message_lines(const std::string &board, const std::string &settings) {
  std::vector<std::string> lines;
  const size_t marker = board.find("\n" + MARKER_LINE, settings.size());
  const std::string counter = marker == std::string::npos ? "" : board.substr(settings.size(), marker + 1 - settings.size());
  if (!board.starts_with(settings) || !counter.starts_with("number=") || counter.size() < 9) {
    ADD_FAILURE() << "the board lost its head: " << board.substr(0, 80);
    return lines;
  }
  if (board.empty() || board.back() != '\n') {
    ADD_FAILURE() << "the board does not end with a whole line";
    return lines;
  }
  long long number = std::stoll(counter.substr(7));
  for (size_t from = marker + 1 + MARKER_LINE.size(); from < board.size();) {
    const size_t end = board.find('\n', from);
    const std::string line = board.substr(from, end - from);
    const std::string tail = "</EM></FONT>";
    if (line.empty() || line[0] != '*' || line.size() < tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
      ADD_FAILURE() << "broken line: " << line.substr(0, 80) << " ... "
                    << line.substr(line.size() > 40 ? line.size() - 40 : 0);
      return lines;
    }
    if (number_of(line) != 0 && number_of(line) != --number) {
      ADD_FAILURE() << "message " << number << " is numbered " << number_of(line);
      return lines;
    }
    lines.push_back(line);
    from = end + 1;
  }
  if (number != 1) ADD_FAILURE() << "the counter is " << number - 1 << " above the numbers taken";
  return lines;
}

// The message text of a stored message line, or the line itself when the test wrote it.
std::string body_of(const std::string &line) { return message_text(line).value_or(line); }

// A board page must always be whole: its message blocks complete, numbered 1, 2, ... Returns the
// number of messages shown, or -1.
int complete_page(const std::string &page, std::string *why) {
  const std::string end = "</BODY></HTML>\n";
  if (page.size() < end.size() || page.compare(page.size() - end.size(), end.size(), end) != 0) {
    *why = "page does not end with " + end;
    return -1;
  }
  const std::string open = "<STRONG>";
  const std::string mid = BOARD_BLOCK_MID + "<TD BGCOLOR=\"#778EFF\"";
  const std::string close = " </EM></FONT>" + BOARD_BLOCK_CLOSE;
  int n = 0;
  for (size_t at = page.find(mid); at != std::string::npos; at = page.find(mid, at + 1)) {
    const size_t num = page.rfind(open, at);
    if (num == std::string::npos || page.substr(num + open.size(), at - num - open.size()) != std::to_string(n + 1)) {
      *why = "message " + std::to_string(n + 1) + " is not numbered in order";
      return -1;
    }
    const size_t stop = page.find('\n', at + mid.size());
    if (stop == std::string::npos || page.compare(stop - 13, close.size(), close) != 0) {
      *why = "message " + std::to_string(n + 1) + " is not whole";
      return -1;
    }
    n++;
  }
  return n;
}

// Posts from several writers at once, each its own sequence of messages "w<writer>-<k>", while a
// reader loads board pages, then checks that every confirmed post is on the board exactly once and
// in each writer's order, and that every page read was whole.
void post_concurrently(board_dir &dir, int writers, int posts, bool as_nobody) {
  const std::string settings = "max=4970\n";
  dir.write("vovadovu.ini", settings + MARKER_LINE);
  chmod(dir.file("vovadovu.ini").c_str(), as_nobody ? 0666 : 0640);
  if (as_nobody) chmod(dir.path().c_str(), 0555);

  struct slot {
    int writer; // -1 for the reader
    int k;
  };
  run_set runs(dir);
  std::map<pid_t, slot> busy;
  int writers_left = writers;
  const auto start_post = [&](int w, int k) {
    launch l = post_of("w" + std::to_string(w) + "-" + std::to_string(k));
    l.as_nobody = as_nobody;
    busy[runs.start(l)] = slot{w, k};
  };
  const auto start_read = [&]() {
    launch l;
    l.words = {};
    l.as_nobody = as_nobody;
    busy[runs.start(l)] = slot{-1, 0};
  };
  for (int w = 0; w < writers; w++) start_post(w, 0);
  start_read();
  int reads = 0;
  int last_seen = 0;
  std::set<std::string> confirmed;
  while (!busy.empty()) {
    finished f;
    const pid_t pid = runs.wait_any(&f);
    if (pid < 0) FAIL() << busy.size() << " runs were never reaped";
    const auto it = busy.find(pid);
    if (it == busy.end()) continue;
    const slot s = it->second;
    busy.erase(it);
    const cgi_response &c = f.r;
    if (s.writer >= 0) {
      EXPECT_EQ(c.out, POSTED) << "w" << s.writer << "-" << s.k << ": " << c.err;
      if (c.out == POSTED) confirmed.insert("w" + std::to_string(s.writer) + "-" + std::to_string(s.k));
      if (s.k + 1 < posts) {
        start_post(s.writer, s.k + 1);
      } else {
        writers_left--;
      }
    } else {
      reads++;
      std::string why;
      const int n = complete_page(c.out, &why);
      EXPECT_GE(n, 0) << why;
      EXPECT_GE(n, last_seen) << "a later page showed fewer messages";
      last_seen = std::max(last_seen, n);
      if (writers_left > 0) start_read();
    }
  }
  EXPECT_EQ(confirmed.size(), static_cast<size_t>(writers * posts));
  EXPECT_GT(reads, 1);

  const std::vector<std::string> lines = message_lines(dir.read("vovadovu.ini"), settings);
  std::map<std::string, int> seen;
  std::vector<int> last_k(static_cast<size_t>(writers), posts);
  for (const auto &line : lines) {
    const std::string body = body_of(line);
    seen[body]++;
    int w = -1;
    int k = -1;
    ASSERT_EQ(sscanf(body.c_str(), "w%d-%d", &w, &k), 2) << body;
    ASSERT_TRUE(w >= 0 && w < writers) << body;
    EXPECT_LT(k, last_k[static_cast<size_t>(w)]) << "newest first, for each writer: " << body;
    last_k[static_cast<size_t>(w)] = k;
  }
  for (int w = 0; w < writers; w++) {
    for (int k = 0; k < posts; k++) {
      // A confirmed post is there once; one that was told the board did not change is not there.
      const std::string body = "w" + std::to_string(w) + "-" + std::to_string(k);
      EXPECT_EQ(seen[body], confirmed.count(body)) << body << (confirmed.count(body) ? " was confirmed" : "");
    }
  }
  EXPECT_EQ(lines.size(), confirmed.size());
  EXPECT_FALSE(dir.exists(TMP));
  struct stat st {};
  ASSERT_EQ(stat(dir.file("vovadovu.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, as_nobody ? 0666u : 0640u) << "the board keeps its mode";
  EXPECT_EQ(st.st_uid, getuid()) << "the board keeps its owner";
}

bool can_switch_user() { return geteuid() == 0; }

// Every writer waits for the lock within one bound, however often other writers rename a new
// board over the one it opened: none of the 200 posts may get the busy page.
TEST(BoardWrite, ConcurrentPostsAreAllKeptAndPagesAreAlwaysWhole) {
  board_dir dir;
  post_concurrently(dir, 8, 25, false);
}

TEST(BoardWrite, DirectoryClosedToTheProgramStillTakesPostsInPlace) {
  if (!can_switch_user()) GTEST_SKIP() << "needs root to run the program as another user";
  {
    board_dir dir;
    dir.write("vovadovu.ini", "message lines:\n*old\n");
    close_directory(dir);
    launch l = post_of("hello");
    l.as_nobody = true;
    const auto c = run(dir, l);
    EXPECT_EQ(c.out, POSTED) << c.err;
    const std::string board = dir.read("vovadovu.ini");
    EXPECT_EQ(lines_of(board), 4); // the counter, the marker, the new message and the old one
    EXPECT_NE(board.find("<TR><TD>hello<BR>"), std::string::npos);
    EXPECT_EQ(board.substr(board.size() - 5), "*old\n");
    EXPECT_FALSE(dir.exists(TMP));
  }
  board_dir dir;
  post_concurrently(dir, 4, 10, true);
}

// A board its owner made read-only is not the program's to change, even where the directory
// would let a new file take its place.
// (A rename would put a new board, owned by the web server's user, in its place.)
TEST(BoardWrite, ReadOnlyBoardIsNotReplaced) {
  if (!can_switch_user()) GTEST_SKIP() << "needs root to run the program as another user";
  board_dir dir;
  const std::string old = "message lines:\n*old\n";
  dir.write("vovadovu.ini", old);
  chmod(dir.file("vovadovu.ini").c_str(), 0444);
  chmod(dir.path().c_str(), 0777);
  launch l = post_of("hello");
  l.as_nobody = true;
  const auto c = run(dir, l);
  EXPECT_NE(c.out, POSTED);
  EXPECT_EQ(dir.read("vovadovu.ini"), old);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("vovadovu.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_FALSE(dir.exists(TMP));
}

TEST(BoardWrite, LinkedBoardIsRewrittenThroughItsLink) {
  board_dir dir;
  dir.write("real.ini", "message lines:\n");
  ASSERT_EQ(symlink("real.ini", dir.file("vovadovu.ini").c_str()), 0);
  ASSERT_EQ(link(dir.file("real.ini").c_str(), dir.file("other.ini").c_str()), 0);
  EXPECT_EQ(run(dir, post_of("hello")).out, POSTED);
  struct stat st {};
  ASSERT_EQ(lstat(dir.file("vovadovu.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_NE(dir.read("real.ini").find("<TR><TD>hello<BR>"), std::string::npos);
  EXPECT_EQ(dir.read("other.ini"), dir.read("real.ini")) << "every name of the board sees the post";
  EXPECT_FALSE(dir.exists(TMP));
}

// What a killed writer leaves behind, or what someone planted under the temporary name (a
// file, or a link to a file elsewhere), is removed by the next rewrite and never written to.
TEST(BoardWrite, LeftoverTemporaryFileIsReplacedNeverFollowed) {
  for (const bool as_link : {false, true}) {
    board_dir dir;
    dir.write("vovadovu.ini", "message lines:\n");
    dir.write("victim.txt", "keep me\n");
    if (as_link) {
      ASSERT_EQ(symlink("victim.txt", dir.file(TMP).c_str()), 0);
    } else {
      dir.write(TMP, "half a boa");
    }
    EXPECT_EQ(run(dir, post_of("hello")).out, POSTED) << as_link;
    EXPECT_NE(dir.read("vovadovu.ini").find("<TR><TD>hello<BR>"), std::string::npos) << as_link;
    EXPECT_EQ(dir.read("victim.txt"), "keep me\n") << as_link;
    EXPECT_FALSE(dir.exists(TMP)) << as_link;
  }
}
TEST(BoardWrite, FileSizeLimitLeavesTheBoardAsItWas) {
  // The new board (old one and about 800 bytes) passes the limit, the old one does not.
  std::string old = "max=4970\nmessage lines:\n";
  for (int k = 0; old.size() < 4000; k++) old += "*old-" + std::to_string(k) + std::string(60, 'o') + "</EM></FONT>\n";
  struct row {
    bool ignore_xfsz;
    bool in_place;
  };
  for (const row r : {row{true, false}, row{false, false}, row{true, true}, row{false, true}}) {
    if (r.in_place && !can_switch_user()) continue;
    board_dir dir;
    dir.write("vovadovu.ini", old);
    if (r.in_place) close_directory(dir);
    launch l = post_of("hello");
    l.fsize_limit = 4500;
    l.ignore_xfsz = r.ignore_xfsz;
    l.as_nobody = r.in_place;
    const auto c = run(dir, l);
    const std::string what =
        std::string(r.in_place ? "in place" : "by rename") + (r.ignore_xfsz ? ", SIGXFSZ ignored" : "");
    EXPECT_EQ(c.status, 0) << what;
    EXPECT_EQ(c.out, WRITE_FAILED) << what;
    EXPECT_EQ(dir.read("vovadovu.ini"), old) << what;
    EXPECT_FALSE(dir.exists(TMP)) << what;
    EXPECT_EQ(lines_of(c.err), 1) << what << ": " << c.err;
  }
}

// A real file system with room for the new board but not for the old and the new together: the
// rewrite by rename needs the temporary file beside the old board, and the one in place its copy
// past the old end. Either way the post fails cleanly and the board stays exactly as it was, with
// nothing left beside it; a post that the disk can take afterwards is stored.
TEST(BoardWrite, DiskWithRoomForOneBoardNotTwoLeavesTheBoardAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  std::string old = "max=4970\nmessage lines:\n";
  for (int k = 0; old.size() < 150000; k++) old += "*old-" + std::to_string(k) + std::string(90, 'o') + "\n";
  for (const bool in_place : {false, true}) {
    board_dir dir;
    dir.write("board.orig", old);
    const std::string fs = dir.file("fs");
    mkdir(fs.c_str(), 0755);
    const std::string body = "message=hello";
    dir.write("body", body);
    // The board in place: reached through a link, which is rewritten in place.
    const std::string setup = in_place ? "cp '" + dir.file("board.orig") + "' '" + fs +
                                             "/data.ini' && ln -s data.ini '" + fs + "/vovadovu.ini'"
                                       : "cp '" + dir.file("board.orig") + "' '" + fs + "/vovadovu.ini'";
    auto post = [&](const std::string &out) {
      return "(cd '" + fs +
             "' && REMOTE_ADDR=127.0.0.1 SCRIPT_NAME=/bbs.cgi CONTENT_LENGTH=" + std::to_string(body.size()) +
             " bash -c 'exec -a " + fs + "/bbs.cgi " + BBS_CGI + " post' < '" + dir.file("body") + "' > '" +
             dir.file(out) + "' 2>> '" + dir.file("err") + "'); ";
    };
    const std::string board = fs + (in_place ? "/data.ini" : "/vovadovu.ini");
    const std::string script = "mount -t tmpfs -o size=256k tmpfs '" + fs + "' || exit 77; " + setup + " && " +
                               post("out1") + "cp '" + board + "' '" + dir.file("after1") + "'; ls -A '" + fs +
                               "' > '" + dir.file("left1") + "'; " +
                               // Shrink the board to a third by hand: now old and new fit together.
                               "head -c 50000 '" + dir.file("board.orig") + "' > '" + board + "'; " + post("out2") +
                               "cp '" + board + "' '" + dir.file("after2") + "'";
    const cgi_response r = run_program("/usr/bin/unshare", {"-m", "bash", "-c", script}, {{"PATH", "/usr/bin:/bin"}});
    if (r.status == 77 * 256 || r.status == 77) GTEST_SKIP() << "cannot mount a tmpfs here: " << r.err;
    const std::string what = in_place ? "in place" : "by rename";
    EXPECT_EQ(dir.read("out1"), WRITE_FAILED) << what << ": " << dir.read("err");
    EXPECT_TRUE(dir.read("after1") == old) << what << ": the board changed (" << dir.read("after1").size() << " bytes)";
    EXPECT_EQ(dir.read("left1"),
              in_place ? ".vovadovu.ini.lock\ndata.ini\nvovadovu.ini\n" : ".vovadovu.ini.lock\nvovadovu.ini\n")
        << what << ": nothing but the board and its lock file";
    EXPECT_EQ(dir.read("out2"), POSTED) << what << ": " << dir.read("err");
    EXPECT_NE(dir.read("after2").find("hello<BR>"), std::string::npos) << what;
  }
}

TEST(BoardWrite, WritersKilledAtRandomMomentsNeverBreakTheBoard) {
  std::mt19937 rng(12345);
  const std::string settings = "max=4970\n";
  std::string prefill;
  std::vector<std::string> old_lines;
  for (int k = 0; k < 1500; k++) {
    old_lines.push_back("*old-" + std::to_string(k) + " " + std::string(80, 'o') + " </EM></FONT>");
    prefill += old_lines.back() + "\n";
  }
  int killed = 0;
  int mid_rewrite = 0; // killed with its temporary file written
  int completed = 0;
  int serial = 0;
  for (int round = 0; round < 6; round++) {
    board_dir dir;
    dir.write("vovadovu.ini", settings + MARKER_LINE + prefill);
    // How long one whole post takes here: the kills fall anywhere within it, and a little after.
    std::vector<long> took;
    std::set<std::string> confirmed;
    for (int k = 0; k < 3; k++) {
      const std::string m = "p" + std::to_string(serial++);
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_EQ(run(dir, post_of(m)).out, POSTED);
      took.push_back(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
      confirmed.insert(m);
    }
    std::sort(took.begin(), took.end());
    std::uniform_int_distribution<long> delay(0, std::max(took[1] * 13 / 10, 3000L));
    for (int k = 0; k < 50; k++) {
      const std::string m = "p" + std::to_string(serial++);
      running r = start(dir, post_of(m));
      const long us = delay(rng);
      usleep(static_cast<useconds_t>(us));
      kill(r.pid, SIGKILL);
      const cgi_response c = finish(r);
      if (c.status == 128 + SIGKILL) {
        killed++;
        if (dir.exists(TMP)) mid_rewrite++;
      } else {
        completed++;
        ASSERT_EQ(c.out, POSTED) << m << " ran to its end: " << c.err;
        confirmed.insert(m);
      }
      const std::vector<std::string> lines = message_lines(dir.read("vovadovu.ini"), settings);
      ASSERT_FALSE(lines.empty()) << "after " << m << ", killed after " << us << " us";
      std::map<std::string, int> seen;
      for (const auto &line : lines) seen[body_of(line)]++;
      for (const auto &[body, n] : seen) ASSERT_EQ(n, 1) << body << " is on the board more than once";
      for (const auto &c_m : confirmed) ASSERT_EQ(seen.count(c_m), 1u) << "confirmed post " << c_m << " was lost";
      for (const auto &o : old_lines) ASSERT_EQ(seen.count(o), 1u) << "old message lost: " << o.substr(0, 12);
    }
    // A temporary file left by a killed writer is cleared by the next rewrite.
    EXPECT_EQ(run(dir, post_of("last")).out, POSTED);
    EXPECT_FALSE(dir.exists(TMP));
  }
  std::cout << "killed " << killed << " (" << mid_rewrite << " in mid-rewrite), completed " << completed << " of 300\n";
  summary_line("faults", "faults: kill -9 during 300 posts: " + std::to_string(killed) + " killed (" +
                             std::to_string(mid_rewrite) +
                             " in mid-rewrite), every board whole, every confirmed post kept");
  EXPECT_GT(killed, 0);
  EXPECT_GT(completed, 0);
}

TEST(BoardWrite, BoardHeldLockedGivesTheBusyPageAfterTheBoundedWait) {
  board_dir dir;
  const std::string old = "message lines:\n*old\n";
  dir.write("vovadovu.ini", old);
  const int fd = open(dir.file("vovadovu.ini").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const auto t0 = std::chrono::steady_clock::now();
  const auto c = run(dir, post_of("hello"));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(fd);
  EXPECT_EQ(c.out, BUSY);
  EXPECT_EQ(dir.read("vovadovu.ini"), old);
  EXPECT_FALSE(dir.exists(TMP));
  EXPECT_GE(waited, 4.5);
  EXPECT_LT(waited, 9.0);
  EXPECT_EQ(lines_of(c.err), 1) << "the web server's log tells why: [" << c.err << "]";
}

// A rewrite in place (where the directory takes no new file) writes the new board over the old
// one under the board's exclusive lock, and until it is done the file holds the head of the one
// and the tail of the other. Nothing in those bytes tells a reader that they are half written:
// only the lock does. So the board page waits for the writer, and shows the board it leaves.
// Here the test is that writer, held half-way through.
TEST(BoardWrite, BoardPageWaitsForAWriterHalfWayThroughTheBoard) {
  board_dir dir;
  const std::string head = "max=4970\nmessage lines:\n";
  std::string messages;
  for (int k = 0; k < 40; k++) messages += "*old-" + std::to_string(k) + " " + std::string(60, 'o') + " </EM></FONT>\n";
  const std::string old = head + messages;
  const std::string updated = head + "*the new message </EM></FONT>\n" + messages;
  dir.write("vovadovu.ini", old);
  const int fd = open(dir.file("vovadovu.ini").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const size_t half = updated.size() / 2;
  ASSERT_EQ(pwrite(fd, updated.data(), half, 0), static_cast<ssize_t>(half));

  launch page;
  page.words = {};
  running reader = start(dir, page);
  usleep(500000);
  int wstatus = 0;
  const pid_t ended = waitpid(reader.pid, &wstatus, WNOHANG);
  EXPECT_EQ(ended, 0) << "the board page was answered while the board was half written";

  ASSERT_EQ(pwrite(fd, updated.data() + half, updated.size() - half, static_cast<off_t>(half)),
            static_cast<ssize_t>(updated.size() - half));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(updated.size())), 0);
  close(fd);
  const cgi_response waited = ended == reader.pid ? collect(reader, wstatus) : finish(reader);
  EXPECT_NE(waited.out.find("the new message"), std::string::npos);
  EXPECT_EQ(masked_etag(waited.out), masked_etag(run(dir, page).out))
      << "the page shows the board as the writer left it";
}

TEST(BoardWrite, FailingSystemCallsLeaveTheBoardAsItWas) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed (apt-get install -y strace)";
  const std::string old = "max=4970\nmessage lines:\n*old </EM></FONT>\n";
  struct row {
    std::string inject; // the strace -e option
    bool on_board;      // fail the board's own calls (else the temporary file's)
    bool in_place;      // run where the temporary file cannot be made
  };
  const std::vector<row> rows = {
      {"inject=openat:error=ENOSPC", false, false}, // not a reason to rewrite in place
      {"inject=write,pwrite64:error=ENOSPC", false, false},
      {"inject=write,pwrite64:error=EIO:when=1", false, false},
      {"inject=fchmod:error=EPERM", false, false},
      {"inject=fsync:error=EIO", false, false},
      {"inject=close:error=EIO", false, false},
      {"inject=rename:error=EXDEV", false, false},
      {"inject=write,pwrite64:error=ENOSPC:when=1", true, true},
      {"inject=ftruncate:error=EIO:when=1", true, true},
      {"inject=fsync:error=EIO:when=1", true, true},
  };
  for (const auto &r : rows) {
    if (r.in_place && !can_switch_user()) continue;
    board_dir dir;
    dir.write("vovadovu.ini", old);
    if (r.in_place) close_directory(dir);
    launch l = post_of("hello");
    l.wrapper = {"strace", "-f", "-o", "/dev/null", "-P", dir.file(r.on_board ? "vovadovu.ini" : TMP), "-e", r.inject};
    l.env["ASAN_OPTIONS"] = "detect_leaks=0"; // the leak check cannot run under a tracer
    l.as_nobody = r.in_place;
    const auto c = run(dir, l);
    EXPECT_EQ(c.out, WRITE_FAILED) << r.inject;
    EXPECT_EQ(dir.read("vovadovu.ini"), old) << r.inject;
    EXPECT_FALSE(dir.exists(TMP)) << r.inject;
    EXPECT_EQ(lines_of(c.err), 1) << r.inject << ": " << c.err;
  }
  summary_line("faults", "faults: " + std::to_string(rows.size()) +
                             " system-call failures injected with strace, board byte-identical after each");
  // A temporary file refused for lack of permission sends the rewrite in place, and the post is stored.
  for (const std::string err : {"EACCES", "EPERM"}) {
    board_dir dir;
    dir.write("vovadovu.ini", old);
    launch l = post_of("hello");
    l.wrapper = {"strace", "-f", "-o", "/dev/null", "-P", dir.file(TMP), "-e", "inject=openat:error=" + err};
    l.env["ASAN_OPTIONS"] = "detect_leaks=0";
    const auto c = run(dir, l);
    EXPECT_EQ(c.out, POSTED) << err << ": " << c.err;
    const std::string board = dir.read("vovadovu.ini");
    EXPECT_EQ(lines_of(board), 5) << err; // the counter and the new message added
    EXPECT_NE(board.find("<TR><TD>hello<BR>"), std::string::npos) << err;
    EXPECT_FALSE(dir.exists(TMP)) << err;
  }
}

} // namespace
