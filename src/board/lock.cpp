// The bounded waits for the locks of a board file, woken the moment the holder lets go, and the
// queue that gives a board's writers their turns in the order they came.
#include "board/lock.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/state.h"
#include "board/boardfile_internal.h"

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

namespace {

// ---- The wait ------------------------------------------------------------------------------
//
// The wait is the blocking lock call itself, woken by the kernel the moment the holder lets go:
// polling with pauses let a board page wait behind a stream of posts. Its bound is one timer set
// to the deadline, whose one signal ends the wait if the lock is still held then. One signal
// only: a timer that ticked to look at the clock cost a cancelled lock request on every tick
// over a network file system, where each lock call is a request to the server.
//
// The signal may come at any moment, also just before the call starts to wait, and then no
// EINTR would ever end it. So the handler does not return into the call: it jumps back to the
// start of the wait, which ends as timed out. Between the jump's start and the call there is
// nothing that a jump could leave half done (no allocation, no stream, no lock of the C
// library), and a signal that comes after the wait ended finds nothing to jump to and returns.
// The handler stays for the life of the process, so that even a signal delivered late (valgrind
// delivers them when it gets to them) never meets the default action, which ends the process.
constexpr int DEADLINE = ETIMEDOUT; // what a wait gives when the deadline came first

sigjmp_buf deadline_jump;
volatile sig_atomic_t waiting = 0;
bool deadline_handler_set = false;

void at_deadline(int /*signal*/) {
  if (waiting == 0) return;
  waiting = 0;
  siglongjmp(deadline_jump, 1);
}

// A blocking lock call: flock(fd, how), or the byte range lock of range.
struct lock_call {
  int fd;
  int how;
  struct flock *range;
};

int block_on(const lock_call &c) {
  return c.range != nullptr ? fcntl(c.fd, F_OFD_SETLKW, c.range) : flock(c.fd, c.how);
}

// Waits in the kernel for the lock until it is had, the call fails otherwise than by EINTR, or
// the deadline comes: 0 when locked, else the error (DEADLINE when the deadline came first).
int wait_until(const lock_call &c, long deadline) {
  if (!deadline_handler_set) {
    struct sigaction on_deadline {};
    on_deadline.sa_handler = at_deadline; // no SA_RESTART: the signal must end the call
    sigemptyset(&on_deadline.sa_mask);
    deadline_handler_set = sigaction(SIGALRM, &on_deadline, nullptr) == 0;
    if (!deadline_handler_set) return errno;
  }
  const long left = deadline - now_ms();
  if (left <= 0) return DEADLINE;
  int failure = DEADLINE;
  if (sigsetjmp(deadline_jump, 1) == 0) {
    const itimerval once{{0, 0}, {left / 1000, (left % 1000) * 1000}};
    waiting = 1;
    if (setitimer(ITIMER_REAL, &once, nullptr) != 0) {
      waiting = 0;
      return errno;
    }
    // Another signal's EINTR leaves the timer running: the call is made again.
    int got = block_on(c);
    while (got != 0 && errno == EINTR) got = block_on(c);
    failure = got == 0 ? 0 : errno;
    waiting = 0;
  } else {
    failure = DEADLINE; // had the lock been had just before, closing the descriptor lets it go
  }
  const itimerval never{};
  setitimer(ITIMER_REAL, &never, nullptr);
  return failure;
}

// ---- The queue of a board's writers ----------------------------------------------------------
//
// Waiters on one lock are woken in no defined order, flock or byte range locks alike, and a
// writer that waited on a board renamed away since (the rewrite by rename) found the lock free
// on the old file and queued again on the new one, so that some posts waited many turns while
// others came in and went first. So each writer takes a turn in the board's lock file (board/
// lock.h): under the door (the lock of the turn number's 8 bytes) it takes the number n, locks
// the bytes of turn n and writes n + 1; then it waits until no byte of an earlier turn is
// locked, and writes the board. It lets go of its turn when it lets go of the board, and the
// next turn's writer, which waits on those bytes, goes on.
//
// Every lock of it is released by the kernel when the process ends, however it ends: a killed
// writer's turn is free at once. A writer that gives up at its deadline lets go of its bytes while
// earlier turns are still held, which is why the wait is for every earlier byte, not only the
// one before: first on that one (each writer then waits on a byte of its own, so that a writer
// that lets go wakes one waiter, not all of them), then on all of them (in case the writer just
// before gave up early).
//
// A writer that has slept in its wait takes a while to wake (about 40 us here, a process woken
// on an idle processor), and the board's writes stood still meanwhile, a few percent of the posts
// a second. So each turn has a second byte, which its writer lets go of as its last short step
// begins (turn_nearly_over: the close and the rename of a rewrite by rename, the truncate and
// its sync of a rewrite in place), and the next writer waits on that byte first, then on the turn
// itself: it wakes while that step runs.
//
// The turns only put the writers in order; the board's own exclusive flock still keeps them
// apart, so that a lock file that was removed or made anew while a writer held it (two queues for
// a while) costs the order, never a board.
constexpr off_t NUMBER_AT = 0;
constexpr off_t NUMBER_LEN = 8;
constexpr off_t TURNS_AT = off_t{1} << 41; // turn n's bytes: TURNS_AT + 2n, and + 1 its last step
constexpr off_t TURN_LEN = 2;
constexpr int64_t TURNS_MAX = int64_t{1} << 60; // a number past this is no number of ours
constexpr int TRIES = 8;                        // turns tried that are held (the number went back)

// Takes the next turn under the door: its number, or -1 when none can be had.
int64_t next_turn(int fd) {
  int64_t n = 0;
  const ssize_t got = pread(fd, &n, sizeof n, NUMBER_AT);
  if (got < 0) return -1;
  if (got != static_cast<ssize_t>(sizeof n) || n < 0 || n > TURNS_MAX) n = 0; // a new file
  for (int k = 0; k < TRIES; k++, n++) {
    const int failure = lock_range(fd, F_WRLCK, TURNS_AT + TURN_LEN * n, TURN_LEN, LOCK_NOW);
    if (failure == 0) {
      const int64_t next = n + 1;
      return pwrite(fd, &next, sizeof next, NUMBER_AT) == static_cast<ssize_t>(sizeof next) ? n : -1;
    }
    if (failure != EAGAIN && failure != EACCES) return -1;
  }
  return -1;
}

int open_existing(const char *at) { return open(at, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY); }

// Makes the lock file with the board's group and mode (less its execute bits), as the temporary
// file of a rewrite takes them, so that whoever may write the board may take a turn, and with its
// owner where we may give one (as root, or as that owner). A file that cannot take them is not
// left behind. A board of another user that we may write, in a directory of ours, gets a file
// that stays ours, readable and writable by us, which alone take turns of it then: giving it away
// cannot be done, and a file made and removed again at every post would leave the board without
// a queue while costing each writer two more changes of the directory.
int make_lock_file(const char *at, int board_fd) {
  struct stat board {};
  if (fstat(board_fd, &board) != 0) return -1;
  const int fd = open(at, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return errno == EEXIST ? open_existing(at) : -1;
  mode_t mode = board.st_mode & 0666;
  bool taken = true;
  if (geteuid() == 0 || board.st_uid == geteuid()) {
    taken = fchown(fd, board.st_uid, board.st_gid) == 0;
  } else if (fchown(fd, static_cast<uid_t>(-1), board.st_gid) == 0) {
    mode |= S_IRUSR | S_IWUSR;
  } else {
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | S_IRUSR | S_IWUSR; // not the board's group: not for ours
  }
  if (!taken || fchmod(fd, mode) != 0) {
    close(fd);
    unlink(at);
    return -1;
  }
  return fd;
}

} // namespace

int lock_range(int fd, short type, off_t at, off_t len, long deadline) {
  struct flock r {};
  r.l_type = type;
  r.l_whence = SEEK_SET;
  r.l_start = at;
  r.l_len = len;
  const int how = deadline == LOCK_UNBOUNDED ? F_OFD_SETLKW : F_OFD_SETLK;
  int got = fcntl(fd, how, &r);
  while (got != 0 && errno == EINTR) got = fcntl(fd, how, &r);
  if (got == 0) return 0;
  if (deadline < 0 || (errno != EAGAIN && errno != EACCES)) return errno;
  return wait_until(lock_call{fd, 0, &r}, deadline);
}

bool lock_file_path(const char *path, char *out, size_t size) { return hidden_sibling(path, ".lock", out, size); }

bool lock_file_fits(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size <= NUMBER_LEN;
}

int open_lock_file(const char *path, int board_fd) {
  char at[BOARD_PATH_BUF + 16];
  if (!lock_file_path(path, at, sizeof at)) return -1;
  int fd = open_existing(at);
  if (fd < 0 && errno == ENOENT && board_fd >= 0) fd = make_lock_file(at, board_fd);
  if (fd < 0) return -1;
  // Whatever else is found under the name (a link to another file, a file with content) is
  // never written to.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !lock_file_fits(st)) {
    close(fd);
    return -1;
  }
  return fd;
}

turn_taken take_turn(const char *path, int board_fd, long deadline) {
  const int fd = open_lock_file(path, board_fd);
  if (fd < 0) return TURN_NONE;
  int failure = lock_range(fd, F_WRLCK, NUMBER_AT, NUMBER_LEN, deadline);
  int64_t n = -1;
  if (failure == 0) {
    n = next_turn(fd);
    lock_range(fd, F_UNLCK, NUMBER_AT, NUMBER_LEN, LOCK_NOW); // the door
    if (n < 0) failure = EINVAL;
  }
  if (failure == 0 && n > 0) failure = lock_range(fd, F_RDLCK, TURNS_AT + TURN_LEN * n - 1, 1, deadline);
  if (failure == 0 && n > 0) failure = lock_range(fd, F_RDLCK, TURNS_AT, TURN_LEN * n, deadline);
  if (failure == 0) {
    req.turn_fd = fd;
    req.turn = n;
    return TURN_TAKEN;
  }
  close(fd); // lets go of the turn, and of any lock that the deadline's jump left held
  return failure == DEADLINE ? TURN_TIMED_OUT : TURN_NONE;
}

void turn_nearly_over() {
  if (req.turn_fd < 0) return;
  lock_range(req.turn_fd, F_UNLCK, TURNS_AT + TURN_LEN * req.turn + 1, 1, LOCK_NOW); // the last step's byte
}

void give_up_turn() {
  if (req.turn_fd >= 0) close(req.turn_fd);
  req.turn_fd = -1;
}

bool lock_until(int fd, int how, long deadline) {
  if (flock(fd, how | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK && errno != EINTR) return false;
  const int failure = wait_until(lock_call{fd, how, nullptr}, deadline);
  if (failure != 0) errno = failure == DEADLINE ? EWOULDBLOCK : failure;
  return failure == 0;
}

bool same_file(int fd, const char *path) {
  struct stat a {};
  struct stat b {};
  return fstat(fd, &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
