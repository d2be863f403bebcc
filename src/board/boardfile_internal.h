// What the files behind board/boardfile.h share among themselves: the exclusive open of a
// rewrite, the lock waits, and the rewrite in place. Not for use outside board/.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "base/state.h"
#include "board/boardfile.h"

constexpr size_t NEW_BOARD_MAX = 8u << 20; // largest board a rewrite can write

// A failed step on the web server's error log, with errno's reason.
inline void report(const char *step, const char *path) {
  fprintf(req.err, "bbs.cgi: %s %s: %s\n", step, path, strerror(errno));
}

// The name of the file at path: what follows its last '/', or all of it.
inline const char *file_name_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The hidden file kept beside the file at path: "DIR/.NAME" and suffix, a dot file that the servers
// never serve. False when it does not fit in size bytes.
inline bool hidden_sibling(const char *path, const char *suffix, char *out, size_t size) {
  const char *name = file_name_of(path);
  const int n = snprintf(out, size, "%.*s.%s%s", static_cast<int>(name - path), path, name, suffix);
  return n > 0 && static_cast<size_t>(n) < size;
}

// ---- lock.cpp ------------------------------------------------------------------------------

// flock with a bounded wait until the deadline (a CLOCK_MONOTONIC time in ms), so that a stuck
// holder gives a busy page instead of a request that hangs.
bool lock_until(int fd, int how, long deadline);

// True when fd is still the file at path: not renamed over while we waited for its lock.
bool same_file(int fd, const char *path);

enum turn_taken {
  TURN_TAKEN,     // every writer that came before has let go: req.turn_fd holds the turn
  TURN_NONE,      // the board has no queue here (no lock file can be had, or it takes no locks)
  TURN_TIMED_OUT, // the deadline came first
};

// Takes a turn in the queue of the board's writers (its lock file, board/lock.h, made beside it
// from board_fd when missing) and waits until the deadline for every earlier turn to end. Without
// a queue the board's flock alone keeps its writers apart, in no defined order.
turn_taken take_turn(const char *path, int board_fd, long deadline);

// Tells the next writer that the turn is about to end: what is left of it is short, and the next
// writer wakes up meanwhile (it still waits for give_up_turn).
void turn_nearly_over();

// Ends the turn that take_turn gave, letting the next writer go on.
void give_up_turn();

// ---- rewrite.cpp ---------------------------------------------------------------------------

// Opens and locks the board at path exclusively (creating it empty, with create), again if it was
// renamed over while we waited for the lock; all of it before the deadline. From the lock on,
// signals are held (until release_board). A rewrite in place that a killed writer left is
// finished or undone first, so that what follows reads a whole board; a board that holds one and
// cannot be written here is BOARD_FAILED.
board_status open_locked(const char *path, bool create, long deadline);

// Starts the new content of the rewrite that open_locked began: board_out() takes it from here.
// False when there is no stream to take it.
bool start_compose();

// Lets go of the board that open_locked opened: its temporary file, its lock, the signal mask.
void release_board();

// Syncs the directory that holds path, so that a file just made or renamed there keeps its name
// after a crash; a failure is reported and weakens only that.
void sync_directory_of(const char *path);

// ---- in_place.cpp --------------------------------------------------------------------------

// True when the open board ends with a recovery record, whole or not: a rewrite in place that a
// killed writer left, to be finished or undone before the board is read.
bool holds_rewrite_record(int fd);

// Finishes or undoes the rewrite in place that a killed writer left on the board open read-write
// in fd, under the exclusive lock, moving and summing the file through work (size bytes); true
// when the board is whole again (or was).
bool finish_rewrite(int fd, char *work, size_t size);

// Puts the len bytes of board over the board being rewritten (req.board_fd, of the fstat old) in
// place, so that a writer killed at any step leaves a board that the next open finishes or
// undoes; false, with the board as it was, when it cannot be done.
bool replace_in_place(const struct stat &old, const char *board, size_t len);
