// The rewrite of a board file: its exclusive open, the new content composed into a temporary
// file (or into memory, for a rewrite in place), and the commit that puts it in place.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/io.h"
#include "base/state.h"
#include "board/boardfile.h"
#include "board/boardfile_internal.h"
#include "board/inifile.h"

namespace {

// The new content goes straight to the temporary file, through a small chunk that stays in the
// processor's cache and in memory already mapped; only a rewrite in place composes the whole new
// board in memory first, as it must have it all before it touches the board. (Every page of a
// buffer that a request touches for the first time costs a page fault, and the faults of a
// composed copy of the board took longer than all the program's own work.) The recovery of a
// rewrite in place that a killed writer left reads the board through the chunk too, before
// anything is composed.
constexpr size_t CHUNK_MAX = 1u << 16;

// The state of a rewrite (its descriptors, lengths and failures) is the request's
// (base/request.h); only the buffers below are the module's own, each written before it is read.
char new_board[NEW_BOARD_MAX]; // the new content of a rewrite in place
char chunk[CHUNK_MAX];         // new content not yet written to the temporary file

// The stream over the temporary file or new_board: made once and kept for the life of the
// process, since a stream costs an allocation to make.
FILE *compose;

void fail_before_commit(const char *step, const char *path) {
  req.failed_step = step;
  req.failed_path = path;
  req.failed_errno = errno;
}

// Writes the chunk out to the temporary file; a failure is kept for the commit to report, and
// the rest of the content is then only counted.
void flush_chunk() {
  if (req.chunk_len == 0) return;
  if (req.failed_step == nullptr && !pwrite_whole(req.temp_fd, chunk, req.chunk_len, req.temp_written))
    fail_before_commit("write", req.temp_at);
  req.temp_written += static_cast<off_t>(req.chunk_len);
  req.chunk_len = 0;
}

ssize_t compose_write(void * /*cookie*/, const char *data, size_t size) {
  if (req.new_overflow || size > NEW_BOARD_MAX - req.new_len) {
    req.new_overflow = true;
    errno = EFBIG;
    return -1;
  }
  req.new_len += size;
  if (req.temp_fd < 0) {
    memcpy(new_board + req.new_len - size, data, size);
    return static_cast<ssize_t>(size);
  }
  for (size_t done = 0; done < size;) {
    const size_t n = size - done < CHUNK_MAX - req.chunk_len ? size - done : CHUNK_MAX - req.chunk_len;
    memcpy(chunk + req.chunk_len, data + done, n);
    req.chunk_len += n;
    done += n;
    if (req.chunk_len == CHUNK_MAX) flush_chunk();
  }
  return static_cast<ssize_t>(size);
}

// From the exclusive lock to the commit, every signal that can be blocked is blocked, but for
// the faults that the program's own code raises (which must stop it at once, whatever it holds).
// A web server sends SIGTERM to a program whose client went away, and a post already being
// written is then finished rather than cut off; the signal takes effect when the mask is put
// back, after the commit. SIGKILL cannot be blocked: the rewrite in place survives it through
// its recovery record (in_place.cpp), the rewrite by rename through the rename itself.
const int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

void hold_signals() {
  if (req.mask_held) return;
  sigset_t all;
  sigfillset(&all);
  for (const int fault : FAULT_SIGNALS) sigdelset(&all, fault);
  req.mask_held = sigprocmask(SIG_BLOCK, &all, &req.saved_mask) == 0;
}

void release_signals() {
  if (!req.mask_held) return;
  req.mask_held = false;
  sigprocmask(SIG_SETMASK, &req.saved_mask, nullptr);
}

// The temporary file: the board's name behind a dot and before ".tmp", which is never a board
// file name (those end in ".ini") and is hidden from the web server's listings.
void temp_path_of(const char *path, char *tmp, size_t size) { hidden_sibling(path, ".tmp", tmp, size); }

// Makes the temporary file for a rewrite by rename, when the board can be replaced by one: a
// writable board with one name, reached through no link. Where the directory refuses the file
// (EACCES, EPERM), or the file cannot take the board's owner and group, the rewrite is done in
// place instead; any other failure is kept for the commit to report.
void open_temp() {
  if (!req.board_writable) return; // the commit refuses it
  struct stat old {};
  struct stat link {};
  if (fstat(req.board_fd, &old) != 0 || lstat(req.board_at, &link) != 0) {
    fail_before_commit("stat", req.board_at);
    return;
  }
  if (S_ISLNK(link.st_mode) || old.st_nlink > 1) return; // a link or another name keeps its identity: in place
  temp_path_of(req.board_at, req.temp_at, sizeof req.temp_at);
  int fd = open(req.temp_at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    unlink(req.temp_at); // left behind by a writer that was killed; we hold the board's lock
    fd = open(req.temp_at, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd < 0) {
    if (errno != EACCES && errno != EPERM) fail_before_commit("create", req.temp_at);
    return;
  }
  // The new file takes the board's owner and group as well as its mode; where that cannot be
  // done (another user's board that we may only write), the board is rewritten in place instead.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    close(fd);
    unlink(req.temp_at);
    return;
  }
  req.temp_fd = fd;
}

// Lets go of the board's lock, then of the writer's turn, which lets the next writer go on.
void let_go_of_board() {
  if (req.board_fd >= 0) close(req.board_fd);
  req.board_fd = -1;
  give_up_turn();
}

// Removes the temporary file of a rewrite that did not put it in place.
void discard_temp() {
  if (req.temp_fd < 0) return;
  close(req.temp_fd);
  unlink(req.temp_at);
  req.temp_fd = -1;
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
  const char *step = req.failed_step;
  if (step != nullptr)
    errno = req.failed_errno;
  else if (fchmod(req.temp_fd, old.st_mode & 07777) != 0)
    step = "chmod";
  else if (fsync(req.temp_fd) != 0)
    step = "fsync";
  if (step == nullptr) turn_nearly_over(); // a close and the rename are left
  if (close(req.temp_fd) != 0 && step == nullptr) step = "close";
  req.temp_fd = -1;
  if (step == nullptr && rename(req.temp_at, req.board_at) != 0) step = "rename";
  if (step != nullptr) {
    report(step, req.temp_at);
    unlink(req.temp_at);
    return false;
  }
  // The new board is whole in place, and the next writer can go on from it: its turn goes before
  // the directory's sync, which only makes the rename itself last through a crash, so that the
  // next rewrite runs meanwhile instead of after it. The post is confirmed only once the sync is
  // done, and a confirmed post survives a crash still: a later rename holds it too. The replaced
  // board stays open (and locked, for no writer that opens the board from now on) until the end:
  // the last close of a replaced file frees its blocks (about 200 us of a 1 ms rewrite of a full
  // board, traced here). A failed directory sync only weakens crash safety.
  give_up_turn();
  sync_directory_of(req.board_at);
  return true;
}

} // namespace

void sync_directory_of(const char *path) {
  char dir[BOARD_PATH_BUF];
  directory_of(path, dir, sizeof dir);
  const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  if (fsync(dfd) != 0) report("fsync", dir);
  close(dfd);
}

board_status open_locked(const char *path, bool create, long deadline) {
  bool queued = false;
  for (;;) {
    int fd = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    req.board_writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      give_up_turn();
      return BOARD_MISSING;
    }
    // The turn is taken once the board is known to be there (no lock file for a board that is
    // not) and before its lock; the board opened before may have been replaced meanwhile.
    if (!queued && req.board_writable) {
      queued = true;
      if (take_turn(path, fd, deadline) == TURN_TIMED_OUT) {
        errno = EWOULDBLOCK;
        report("lock", path);
        close(fd);
        return BOARD_BUSY;
      }
      if (!same_file(fd, path)) {
        close(fd);
        continue;
      }
    }
    if (!lock_until(fd, LOCK_EX, deadline)) {
      report("lock", path);
      close(fd);
      give_up_turn();
      return BOARD_BUSY;
    }
    if (same_file(fd, path)) {
      req.board_fd = fd;
      snprintf(req.board_at, sizeof req.board_at, "%s", path);
      hold_signals();
      if (!req.board_writable) {
        if (!holds_rewrite_record(fd)) return BOARD_OK;
        errno = EACCES;
      } else if (finish_rewrite(fd, chunk, sizeof chunk)) {
        return BOARD_OK;
      }
      report("finish the interrupted rewrite of", path);
      release_board();
      return BOARD_FAILED;
    }
    close(fd);
  }
}

bool start_compose() {
  req.new_len = 0;
  req.new_overflow = false;
  req.chunk_len = 0;
  req.temp_written = 0;
  req.failed_step = nullptr;
  req.temp_fd = -1;
  static const cookie_io_functions_t io{nullptr, compose_write, nullptr, nullptr};
  if (compose == nullptr) {
    compose = fopencookie(nullptr, "w", io);
    if (compose != nullptr) setvbuf(compose, nullptr, _IONBF, 0);
  }
  if (compose == nullptr) return false;
  clearerr(compose); // a rewrite that overflowed left its mark on the stream, not on this one
  open_temp();
  return true;
}

void release_board() {
  discard_temp();
  let_go_of_board();
  release_signals();
}

board_status board_begin(const char *path, int *nread) {
  *nread = 0;
  const long deadline = now_ms() + LOCK_WAIT_MS;
  board_status st = open_locked(path, false, deadline);
  if (st == BOARD_MISSING) st = open_locked(path, false, deadline);
  if (st != BOARD_OK) return st;
  *nread = read_inifile(req.board_fd);
  return start_compose() ? BOARD_OK : BOARD_FAILED;
}

FILE *board_out() { return compose; }

size_t board_out_size() {
  fflush(compose);
  return req.new_len;
}

long long board_in_size() {
  struct stat st {};
  return fstat(req.board_fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void board_copy_rest(off_t from) {
  char piece[1 << 14];
  for (;;) {
    bool failed = false;
    const size_t n = pread_whole(req.board_fd, piece, sizeof piece, from, &failed);
    fwrite(piece, 1, n, compose);
    from += static_cast<off_t>(n);
    if (failed) req.new_overflow = true; // a rest that cannot be read must not be dropped
    if (n < sizeof piece) return;
  }
}

void write_rest_back(FILE *out, int count, bool rest, int len) {
  if (!rest) return;
  fputs(inifile_lines[count - 1], out);
  board_copy_rest(len);
}

board_status board_commit() {
  if (req.board_fd < 0) return BOARD_FAILED;
  fflush(compose);
  board_status result = BOARD_FAILED;
  struct stat old {};
  if (req.new_overflow) {
    errno = EFBIG;
    report("compose", req.board_at);
  } else if (fstat(req.board_fd, &old) != 0) {
    report("stat", req.board_at);
  } else if (!req.board_writable) {
    // A board that its owner made read-only is not rewritten, by rename or otherwise.
    errno = EACCES;
    report("open for writing", req.board_at);
  } else if (req.temp_fd >= 0) {
    if (replace_by_rename(old)) result = BOARD_OK;
  } else if (req.failed_step != nullptr) {
    errno = req.failed_errno;
    report(req.failed_step, req.failed_path);
  } else if (replace_in_place(old, new_board, req.new_len)) {
    result = BOARD_OK;
  }
  release_board();
  return result;
}

void board_abort() { release_board(); }
