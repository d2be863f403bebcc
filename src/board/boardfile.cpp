// Opening, locking and atomically rewriting board files.
#include "board/boardfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "board/inifile.h"

namespace {

constexpr size_t PATH_MAX_BUF = 512; // a board path, with room for the temporary name

constexpr size_t NEW_BOARD_MAX = 8u << 20; // largest board a rewrite can write
constexpr size_t OLD_BOARD_MAX = 8u << 20; // largest board an in-place rewrite can restore

// The new content goes straight to the temporary file, through a small chunk that stays in the
// processor's cache and in memory already mapped; only a rewrite in place composes the whole new
// board in memory first, as it must have it all before it touches the board. (Every page of a
// buffer that a request touches for the first time costs a page fault, and the faults of a
// composed copy of the board took longer than all the program's own work.)
constexpr size_t CHUNK_MAX = 1u << 16;

char new_board[NEW_BOARD_MAX]; // the new content of a rewrite in place
size_t new_len;                // bytes composed so far
bool new_overflow;             // the new content did not fit
char old_board[OLD_BOARD_MAX]; // the old content, for writing back after a failed in-place rewrite
FILE *compose;                 // stream over the temporary file or new_board

int temp_fd = -1;                // the temporary file that the new content goes to; -1: new_board
char temp_at[PATH_MAX_BUF + 16]; // its path
char chunk[CHUNK_MAX];           // new content not yet written to the temporary file
size_t chunk_len;
off_t temp_written;      // bytes written to the temporary file so far
const char *failed_step; // a step before the commit that failed; the commit reports it
const char *failed_path; // the path it failed on
int failed_errno;        // and its errno

int board_fd = -1;           // the board being rewritten, locked exclusively
bool board_writable;         // board_fd was opened read-write
char board_at[PATH_MAX_BUF]; // its path
board_status read_status = BOARD_OK;

void report(const char *step, const char *path) {
  fprintf(stderr, "bbs.cgi: %s %s: %s\n", step, path, strerror(errno));
}

bool write_all(int fd, const char *data, size_t len, off_t at) {
  while (len > 0) {
    const ssize_t n = pwrite(fd, data, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

void fail_before_commit(const char *step, const char *path) {
  failed_step = step;
  failed_path = path;
  failed_errno = errno;
}

// Writes the chunk out to the temporary file; a failure is kept for the commit to report, and
// the rest of the content is then only counted.
void flush_chunk() {
  if (chunk_len == 0) return;
  if (failed_step == nullptr && !write_all(temp_fd, chunk, chunk_len, temp_written))
    fail_before_commit("write", temp_at);
  temp_written += static_cast<off_t>(chunk_len);
  chunk_len = 0;
}

ssize_t compose_write(void * /*cookie*/, const char *data, size_t size) {
  if (new_overflow || size > NEW_BOARD_MAX - new_len) {
    new_overflow = true;
    errno = EFBIG;
    return -1;
  }
  new_len += size;
  if (temp_fd < 0) {
    memcpy(new_board + new_len - size, data, size);
    return static_cast<ssize_t>(size);
  }
  for (size_t done = 0; done < size;) {
    const size_t n = size - done < CHUNK_MAX - chunk_len ? size - done : CHUNK_MAX - chunk_len;
    memcpy(chunk + chunk_len, data + done, n);
    chunk_len += n;
    done += n;
    if (chunk_len == CHUNK_MAX) flush_chunk();
  }
  return static_cast<ssize_t>(size);
}

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void wake_up(int /*signal*/) {}

// flock with a bounded wait until the deadline (a CLOCK_MONOTONIC time in ms), so that a stuck
// holder gives a busy page instead of a request that hangs. The wait is a blocking flock, woken
// by the kernel the moment the holder lets go: polling with pauses let a board page wait behind
// a stream of posts. A repeating timer interrupts the wait to look at the deadline (repeating,
// so that a tick that comes just before flock starts to wait cannot leave it waiting for good).
bool lock_until(int fd, int how, long deadline) {
  if (flock(fd, how | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  struct sigaction tick {};
  struct sigaction old_tick {};
  tick.sa_handler = wake_up; // no SA_RESTART: the tick ends the blocking flock with EINTR
  sigemptyset(&tick.sa_mask);
  sigaction(SIGALRM, &tick, &old_tick);
  const itimerval every{{0, 20000}, {0, 20000}};
  const itimerval never{};
  setitimer(ITIMER_REAL, &every, nullptr);
  bool locked = false;
  int failure = EWOULDBLOCK;
  while (now_ms() < deadline) {
    if (flock(fd, how) == 0) {
      locked = true;
      break;
    }
    if (errno != EINTR) {
      failure = errno;
      break;
    }
  }
  setitimer(ITIMER_REAL, &never, nullptr);
  sigaction(SIGALRM, &old_tick, nullptr);
  if (!locked) errno = failure;
  return locked;
}

bool same_file(int fd, const char *path) {
  struct stat a {};
  struct stat b {};
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens and locks the board at path, again if it was renamed over while we waited for the lock;
// all of it within one bounded wait.
board_status open_locked(const char *path, bool create) {
  const long deadline = now_ms() + LOCK_WAIT_MS;
  for (;;) {
    int fd = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    board_writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return BOARD_MISSING;
    if (!lock_until(fd, LOCK_EX, deadline)) {
      report("lock", path);
      close(fd);
      return BOARD_BUSY;
    }
    if (same_file(fd, path)) {
      board_fd = fd;
      snprintf(board_at, sizeof board_at, "%s", path);
      return BOARD_OK;
    }
    close(fd);
  }
}

// The temporary file: the board's name behind a dot and before ".tmp", which is never a board
// file name (those end in ".ini") and is hidden from the web server's listings.
void temp_path_of(const char *path, char *tmp, size_t size) {
  const char *slash = strrchr(path, '/');
  const char *base = slash != nullptr ? slash + 1 : path;
  snprintf(tmp, size, "%.*s.%s.tmp", static_cast<int>(base - path), path, base);
}

// Makes the temporary file for a rewrite by rename, when the board can be replaced by one: a
// writable board with one name, reached through no link. Where the directory refuses the file
// (EACCES, EPERM), or the file cannot take the board's owner and group, the rewrite is done in
// place instead; any other failure is kept for the commit to report.
void open_temp() {
  if (!board_writable) return; // the commit refuses it
  struct stat old {};
  struct stat link {};
  if (fstat(board_fd, &old) != 0 || lstat(board_at, &link) != 0) {
    fail_before_commit("stat", board_at);
    return;
  }
  if (S_ISLNK(link.st_mode) || old.st_nlink > 1) return; // a link or another name keeps its identity: in place
  temp_path_of(board_at, temp_at, sizeof temp_at);
  int fd = open(temp_at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    unlink(temp_at); // left behind by a writer that was killed; we hold the board's lock
    fd = open(temp_at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    if (errno != EACCES && errno != EPERM) fail_before_commit("create", temp_at);
    return;
  }
  // The new file takes the board's owner and group as well as its mode; where that cannot be
  // done (another user's board that we may only write), the board is rewritten in place instead.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    close(fd);
    unlink(temp_at);
    return;
  }
  temp_fd = fd;
}

// Removes the temporary file of a rewrite that did not put it in place.
void discard_temp() {
  if (temp_fd < 0) return;
  close(temp_fd);
  unlink(temp_at);
  temp_fd = -1;
}

void start_compose() {
  new_len = 0;
  new_overflow = false;
  chunk_len = 0;
  temp_written = 0;
  failed_step = nullptr;
  temp_fd = -1;
  static const cookie_io_functions_t io{nullptr, compose_write, nullptr, nullptr};
  if (compose == nullptr) {
    compose = fopencookie(nullptr, "w", io);
    if (compose != nullptr) setvbuf(compose, nullptr, _IONBF, 0);
  }
  if (compose != nullptr) open_temp();
}

void release() {
  discard_temp();
  if (board_fd >= 0) close(board_fd);
  board_fd = -1;
}

// The directory part of a path, for the temporary file and the directory sync.
void directory_of(const char *path, char *dir, size_t size) {
  const char *slash = strrchr(path, '/');
  if (slash == nullptr) {
    snprintf(dir, size, ".");
  } else {
    snprintf(dir, size, "%.*s", static_cast<int>(slash - path) + 1, path);
  }
}

// Puts the temporary file in place: the rest of the content, the board's mode, sync, rename, and
// a sync of the directory so that the rename itself survives a crash.
bool replace_by_rename(const struct stat &old) {
  flush_chunk();
  const char *step = failed_step;
  if (step != nullptr)
    errno = failed_errno;
  else if (fchmod(temp_fd, old.st_mode & 07777) != 0)
    step = "chmod";
  else if (fsync(temp_fd) != 0)
    step = "fsync";
  if (close(temp_fd) != 0 && step == nullptr) step = "close";
  temp_fd = -1;
  if (step == nullptr && rename(temp_at, board_at) != 0) step = "rename";
  if (step != nullptr) {
    report(step, temp_at);
    unlink(temp_at);
    return false;
  }
  char dir[PATH_MAX_BUF];
  directory_of(board_at, dir, sizeof dir);
  const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    // The new board is in place; a failed directory sync only weakens crash safety.
    if (fsync(dfd) != 0) report("fsync", dir);
    close(dfd);
  }
  return true;
}

bool replace_in_place(const struct stat &old) {
  if (!board_writable) {
    errno = EACCES;
    report("open for writing", board_at);
    return false;
  }
  const auto old_len = static_cast<size_t>(old.st_size);
  if (old_len > OLD_BOARD_MAX) {
    errno = EFBIG;
    report("keep a copy of", board_at);
    return false;
  }
  size_t got = 0;
  while (got < old_len) {
    const ssize_t n = pread(board_fd, old_board + got, old_len - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != old_len) {
    report("read", board_at);
    return false;
  }
  if (write_all(board_fd, new_board, new_len, 0) && ftruncate(board_fd, static_cast<off_t>(new_len)) == 0 &&
      fsync(board_fd) == 0)
    return true;
  report("rewrite", board_at);
  // Put the old board back as it was.
  if (!write_all(board_fd, old_board, old_len, 0) || ftruncate(board_fd, static_cast<off_t>(old_len)) != 0 ||
      fsync(board_fd) != 0)
    report("restore", board_at);
  return false;
}

} // namespace

int board_open_read(const char *path) {
  read_status = BOARD_OK;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    read_status = BOARD_MISSING;
    return -1;
  }
  // Only an in-place rewrite can be seen half-done; the shared lock waits for it to finish.
  if (!lock_until(fd, LOCK_SH, now_ms() + LOCK_WAIT_MS)) {
    report("lock", path);
    close(fd);
    read_status = BOARD_BUSY;
    return -1;
  }
  return fd;
}

board_status board_read_status() { return read_status; }

void board_close_read(int fd) {
  if (fd >= 0) close(fd);
}

board_status board_begin(const char *path, int *nread) {
  *nread = 0;
  board_status st = open_locked(path, false);
  if (st == BOARD_MISSING) st = open_locked(path, false);
  if (st != BOARD_OK) return st;
  *nread = read_inifile(board_fd);
  start_compose();
  return compose != nullptr ? BOARD_OK : BOARD_FAILED;
}

FILE *board_out() { return compose; }

size_t board_out_size() {
  fflush(compose);
  return new_len;
}

void board_copy_rest(off_t from) {
  char piece[1 << 14];
  for (;;) {
    const ssize_t n = pread(board_fd, piece, sizeof piece, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) new_overflow = true; // a rest that cannot be read must not be dropped
      return;
    }
    fwrite(piece, 1, static_cast<size_t>(n), compose);
    from += n;
  }
}

board_status board_commit() {
  if (board_fd < 0) return BOARD_FAILED;
  fflush(compose);
  board_status result = BOARD_FAILED;
  struct stat old {};
  if (new_overflow) {
    errno = EFBIG;
    report("compose", board_at);
  } else if (fstat(board_fd, &old) != 0) {
    report("stat", board_at);
  } else if (!board_writable) {
    // A board that its owner made read-only is not rewritten, by rename or otherwise.
    errno = EACCES;
    report("open for writing", board_at);
  } else if (temp_fd >= 0) {
    if (replace_by_rename(old)) result = BOARD_OK;
  } else if (failed_step != nullptr) {
    errno = failed_errno;
    report(failed_step, failed_path);
  } else if (replace_in_place(old)) {
    result = BOARD_OK;
  }
  release();
  return result;
}

void board_abort() { release(); }

bool board_create_default(const char *path) {
  if (open_locked(path, true) != BOARD_OK) return false;
  struct stat st {};
  if (fstat(board_fd, &st) == 0 && st.st_size >= SHORT_BOARD) {
    release(); // someone else filled it while we waited
    return true;
  }
  start_compose();
  if (compose == nullptr) {
    release();
    return false;
  }
  char text[DEFAULT_BOARD_BUF];
  const size_t n = default_board_text(text, sizeof text);
  fwrite(text, 1, n, compose);
  return board_commit() == BOARD_OK;
}
