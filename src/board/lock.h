// The bounded wait for a board file's lock (the limits on password checks never wait for a slot:
// board/limits.h), the locks on bytes of a file, and the lock file beside each board that queues
// its writers.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

constexpr int LOCK_WAIT_MS = 5000; // longest wait for a board lock

// The time of CLOCK_MONOTONIC in milliseconds: the clock of every lock deadline.
long now_ms();

// The deadlines of lock_range beside a now_ms() time: none kept waiting, or no bound to the wait.
constexpr long LOCK_NOW = -1;
constexpr long LOCK_UNBOUNDED = -2;

// Locks the bytes [at, at + len) of fd with type (F_RDLCK or F_WRLCK; F_UNLCK lets go of them) by
// a lock of the open file, which the kernel lets go of when the last descriptor of it is closed.
// Held by another, it is had when the holder lets go, waiting until the deadline (LOCK_NOW: not at
// all, LOCK_UNBOUNDED: as long as it takes). 0, or the error: EAGAIN or EACCES when held and not
// waited for, ETIMEDOUT when the deadline came first.
int lock_range(int fd, short type, off_t at, off_t len, long deadline);

// The lock file of a board ".NAME.ini.lock" beside "NAME.ini": a dot file, which the servers never
// serve, and never a board file's name. It is never renamed and holds no more than a number, so
// that whoever waits on a lock of it waits on the one file that every writer of the board locks.
// Its bytes (all but the first 8 lie far past its end and are only ever locked):
//   [0, 8)                 the number of the next turn to hand out; its lock is the queue's door
//   LOCK_FILE_CHECK_AT     the board's one password check at a time, where the limits file is
//                          missing (board/limits.h): kept off the board file itself, whose flock a
//                          network file system may count as a lock on every byte of it
//   TURNS_AT + 2n          held by the writer of turn n from taking the turn until it lets go
//   TURNS_AT + 2n + 1      the same, but let go of as the writer's last short step begins
constexpr off_t LOCK_FILE_CHECK_AT = off_t{1} << 40;

// The path of the lock file of the board at path; false when it does not fit in size bytes.
bool lock_file_path(const char *path, char *out, size_t size);

// True when the file found under a lock file's name can be one of ours, which alone is ever written
// to: a plain file of one name (no link to another file) and at most 8 bytes (no file of content).
bool lock_file_fits(const struct stat &st);

// Opens the lock file of the board at path read-write, making it (with the board's group and
// mode, from board_fd, and its owner where we may give it) when it is missing and board_fd is not
// -1. -1 when it cannot be had, or the file there does not fit (lock_file_fits), which is then
// left alone.
int open_lock_file(const char *path, int board_fd);
