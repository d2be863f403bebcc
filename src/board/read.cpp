// Opening a board file for reading, under a shared lock, and the board page's read of it.
#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/state.h"
#include "board/boardfile.h"
#include "board/boardfile_internal.h"
#include "board/inifile.h"
#include "board/limits.h"

namespace {

// The boards open for reading are the request's (base/request.h), so that a request that ends
// early leaves none open in a process that goes on to serve others.
void note_read(int fd) {
  for (int &slot : req.open_reads) {
    if (slot < 0) {
      slot = fd;
      return;
    }
  }
}

// The board of fd is no longer the request's to close: kept, or closed now.
void forget_read(int fd) {
  for (int &slot : req.open_reads)
    if (slot == fd) slot = -1;
}

} // namespace

int board_open_read(const char *path) {
  req.read_status = BOARD_OK;
  const long deadline = now_ms() + LOCK_WAIT_MS;
  for (;;) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      req.read_status = BOARD_MISSING;
      return -1;
    }
    // Only an in-place rewrite can be seen half-done; the shared lock waits for it to finish.
    if (!lock_until(fd, LOCK_SH, deadline)) {
      report("lock", path);
      close(fd);
      req.read_status = BOARD_BUSY;
      return -1;
    }
    if (!holds_rewrite_record(fd)) {
      note_read(fd);
      return fd;
    }
    // A writer was killed in mid-rewrite: finishing it needs the exclusive lock, and with it
    // the board may be found finished already by someone else; then read it afresh.
    close(fd);
    const board_status st = open_locked(path, false, deadline);
    if (st != BOARD_OK) {
      req.read_status = st;
      return -1;
    }
    release_board();
  }
}

int board_keep_read(int fd) {
  forget_read(fd);
  return fd;
}

bool board_settled(const struct stat &st, const timespec &read_at) {
  // A file system that keeps whole seconds (or two: FAT) stamps both times on the second;
  // otherwise the stamps come from the kernel's coarse clock, a tick of a few milliseconds,
  // taken twice over for the stamp's own rounding and a margin of 10 ms at the least.
  const bool whole_seconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  timespec tick{};
  if (clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) tick = {0, 10000000};
  constexpr long long SECOND = 1000000000LL;
  const long long window =
      whole_seconds ? 2 * SECOND : std::max(2 * (tick.tv_sec * SECOND + tick.tv_nsec), SECOND / 100);
  auto ns = [](const timespec &t) { return static_cast<long long>(t.tv_sec) * SECOND + t.tv_nsec; };
  const long long newest = std::max(ns(st.st_mtim), ns(st.st_ctim));
  return newest < ns(read_at) - window;
}

bool board_unchanged(const char *path, const struct stat &as_read) {
  struct stat now {};
  return stat(path, &now) == 0 && now.st_dev == as_read.st_dev && now.st_ino == as_read.st_ino &&
         now.st_size == as_read.st_size && now.st_mtim.tv_sec == as_read.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == as_read.st_mtim.tv_nsec && now.st_ctim.tv_sec == as_read.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == as_read.st_ctim.tv_nsec;
}

board_status board_read_status() { return static_cast<board_status>(req.read_status); }

void board_close_read(int fd) {
  if (fd < 0) return;
  forget_read(fd);
  close(fd);
}

void board_release_all() {
  release_board();
  costly_end();
  for (int &slot : req.open_reads) {
    if (slot >= 0) close(slot);
    slot = -1;
  }
}

namespace {

// Opens the board for reading; a board held by a rewrite for too long is told apart.
int open_for_page(const char *path, board_page_view &view) {
  const int fd = board_open_read(path);
  if (fd < 0) view.failure = board_read_status() == BOARD_BUSY ? BOARD_PAGE_BUSY : BOARD_PAGE_OPEN_FAILED;
  return fd;
}

// Reads the open board, taking its fstat first; a board found whole at the first open may be
// answered from its fstat alone. -1 when it was.
int read_for_page(int fd, board_page_view &view, bool first) {
  board_close_read(view.kept); // an earlier read, of a board that has since been refilled
  view.kept = -1;
  timespec read_at{};
  if (view.keep) clock_gettime(CLOCK_REALTIME, &read_at);
  view.stat_ok = fstat(fd, &view.st) == 0;
  view.asked = first && view.stat_ok && view.st.st_size >= SHORT_BOARD && view.answered != nullptr;
  if (view.asked && view.answered(view.st)) {
    board_close_read(fd);
    return -1;
  }
  const int n = read_inifile(fd);
  if (view.keep && view.stat_ok && board_settled(view.st, read_at) && flock(fd, LOCK_UN) == 0) {
    view.kept = fd;
  } else {
    board_close_read(fd);
  }
  return n;
}

// Writes the default board in place of a missing or short one; false (with the failure noted)
// when it cannot be written.
bool create_for_page(const char *path, board_page_view &view) {
  if (board_create_default(path)) return true;
  view.failure = BOARD_PAGE_CANNOT_CREATE;
  return false;
}

} // namespace

int open_board_for_page(board_page_view &view) {
  view.failure = BOARD_PAGE_READ;
  const char *path = board_path();
  int fd = open_for_page(path, view);
  bool first = true;
  if (fd < 0) {
    if (view.failure == BOARD_PAGE_BUSY) return -1;
    // Only the default board is ever created; a named board is set up by its owner.
    if (access(path, F_OK) != 0 && is_default_board() && !create_for_page(path, view)) return -1;
    fd = open_for_page(path, view);
    if (fd < 0) return -1;
    first = false; // a board just created is never answered from a browser's copy
  }
  int n = read_for_page(fd, view, first);
  if (n < 0) {
    view.failure = BOARD_PAGE_ANSWERED;
    return -1;
  }
  if (n < SHORT_BOARD) {
    if (!create_for_page(path, view)) return -1;
    fd = open_for_page(path, view);
    if (fd < 0) return -1;
    n = read_for_page(fd, view, false);
  }
  const int count = split_inifile(n);
  get_bbs_settings(count, 0);
  return count;
}
