// Whole reads and writes of a descriptor: over short transfers and interruptions (EINTR); and a
// stream that writes into memory.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

// One read of at most n bytes into buf from source, as read(2) returns: the count, 0 at the end
// of the input, or -1 with errno.
using read_step = ssize_t (*)(void *source, char *buf, size_t n);

// Reads into buf with step until n bytes have arrived, the input ends, or a read fails otherwise
// than by EINTR: a read may give fewer bytes than asked (a pipe, a socket, a signal), and a
// signal may cut one short with nothing read. Returns the bytes read; *failed, when given, tells
// whether a failure rather than the end stopped it short (errno says which).
size_t read_whole(read_step step, void *source, char *buf, size_t n, bool *failed = nullptr);

// The same from a descriptor's position (read).
size_t read_whole_fd(int fd, char *buf, size_t n, bool *failed = nullptr);

// The same from a file's offset at (pread), which leaves the descriptor's position alone.
size_t pread_whole(int fd, char *buf, size_t n, off_t at, bool *failed = nullptr);

// Writes all of data at the file's offset at (pwrite), over short writes and EINTR; false when a
// write fails or writes nothing (errno then says why, when the write set it).
bool pwrite_whole(int fd, const char *data, size_t n, off_t at);

// A stream whose every write is appended to into, which must outlive it; null when no stream
// can be made. What is made in memory to be kept is then kept as written, with no copy of it.
FILE *string_stream(std::string &into);
