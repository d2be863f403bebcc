// Every open of a board file goes through here, and so does every rewrite. A rewrite holds an
// exclusive lock from before it reads the board until the new content is in place, and puts the
// new content in place by renaming a synced temporary file over the board, so that no post is
// lost and no reader ever sees half a board. Where the directory cannot take the temporary file
// (or the board is a link), the board is rewritten in place under the same lock: the new board
// is first written past the old one's end with a recovery record, so that a writer killed at any
// step (or a power loss) leaves a board that the next open finishes or undoes; readers take a
// shared lock for that case. From the lock to the commit every signal that can be blocked is
// held, so that a web server's SIGTERM for a client that went away never cuts a rewrite short.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

#include "board/lock.h" // every open waits for its lock at most LOCK_WAIT_MS

enum board_status {
  BOARD_OK,      // done
  BOARD_MISSING, // the board file does not exist or cannot be opened
  BOARD_BUSY,    // another request held the board for longer than the bounded wait
  BOARD_FAILED,  // a write step failed; the board is exactly as it was
  BOARD_STALE,   // the board no longer holds what the caller checked; nothing was written
};

// Opens a board file for reading under a shared lock: the descriptor, or -1 when the file cannot
// be opened (BOARD_MISSING), the lock cannot be had (BOARD_BUSY), or the board holds a rewrite in
// place that a killed writer left and that cannot be finished here (BOARD_FAILED); see
// board_read_status. Such a rewrite is finished first, under the exclusive lock.
int board_open_read(const char *path);
board_status board_read_status();
void board_close_read(int fd);

// Starts a rewrite: opens the board (a second time when the first open fails), takes the
// exclusive lock, holds signals, finishes a rewrite in place that a killed writer left (or
// BOARD_FAILED) and loads its first bytes into notes (read_inifile). *nread gets the number of
// bytes loaded.
board_status board_begin(const char *path, int *nread);

// The stream that the new content of the board is written to, between begin and commit.
FILE *board_out();

// The number of bytes of new content written to board_out() so far.
size_t board_out_size();

// The size of the board file being rewritten, or -1 when it cannot be had.
long long board_in_size();

// Writes the board's bytes from the given offset to its end, unchanged, to board_out(): what a
// rewrite did not load or did not split is kept.
void board_copy_rest(off_t from);

// Writes back, byte for byte, what a rewrite did not split: the unsplit rest (the last of count
// lines) and the bytes of the board from len on. Nothing when rest is false.
void write_rest_back(FILE *out, int count, bool rest, int len);

// Puts the new content in place; on any failure the board stays as it was. Releases the lock
// and puts the signal mask back.
board_status board_commit();

// Ends a rewrite without changing the board. Releases the lock and puts the signal mask back.
void board_abort();

// Gives back everything of the boards that a request still holds, as the end of its process
// would: a rewrite not committed is abandoned (its temporary file removed, its lock released and
// the signal mask put back) and every board left open for reading is closed. For a request that
// ended early in a process that goes on to serve others.
void board_release_all();

// Writes the default board at path when it is missing or shorter than a real board, under the
// same lock and atomic replacement as every rewrite; false when it cannot be written.
bool board_create_default(const char *path);

// Why open_board_for_page read no board.
enum board_page_failure {
  BOARD_PAGE_READ = 0,      // it did read one
  BOARD_PAGE_ANSWERED,      // answered from the fstat alone
  BOARD_PAGE_CANNOT_CREATE, // the default board was missing or short and could not be written
  BOARD_PAGE_OPEN_FAILED,   // the board could not be opened
  BOARD_PAGE_BUSY,          // a rewrite held the board for too long
};

// What the board page learns of the board file it reads, and may answer from before reading it.
struct board_page_view {
  board_page_failure failure = BOARD_PAGE_READ; // why nothing was read, when -1 is returned
  // Asked once, with the fstat of a whole board under its shared lock, before its bytes are read:
  // true when the request has been answered from that alone, and nothing is to be read.
  bool (*answered)(const struct stat &st) = nullptr;
  struct stat st {}; // the board file as read, when stat_ok
  bool stat_ok = false;
  bool asked = false; // answered was asked about the file as read, and said no
  // Set by a page that keeps what it made of the board (pages/page_cache.h): the file read is then
  // left open, unlocked, in kept (still the request's, until board_keep_read takes it), provided
  // that its times tell it from any rewrite that could come after the read (board_settled).
  bool keep = false;
  int kept = -1;
};

// Takes a board file that open_board_for_page kept open out of the request: from now on the
// caller closes it. Held open, the file's inode cannot be given to another file, so that its
// device and inode name it for as long as it is held.
int board_keep_read(int fd);

// Whether a board read at the given fstat can be told apart by its stat alone from every later
// change: one in its place (a new inode), and one in place, whose times move. File times are
// stamped from a clock that moves in ticks, so a rewrite in place within the tick of the read,
// to the same size, could leave every field as it was; a file whose times are that close to when
// it was read is not settled. read_at is CLOCK_REALTIME taken before the fstat.
bool board_settled(const struct stat &st, const timespec &read_at);

// Whether the board file at path is still, unchanged, the one that was read with the fstat
// as_read and is held open since: the same device and inode, size and times.
bool board_unchanged(const char *path, const struct stat &as_read);

// Opens, reads, splits and parses the board for the board page, creating or refilling it when
// it is missing or short. Returns the line count, or -1 with view.failure saying why nothing
// was read (view.answered answered the request, or the board could not be had).
int open_board_for_page(board_page_view &view);
