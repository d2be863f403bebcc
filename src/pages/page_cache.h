// The board pages that a process serving many requests keeps, so that a board that has not
// changed is answered without reading, splitting or writing out its messages again.
//
// A kept page is the board page without what a visitor's cookie puts into the form: its bytes,
// and where each of the form's refilled values goes (PAGE_HOLES of them, in the order of the
// page). It is kept for a program name and board path, with the fstat of the board file it was
// made from, which is held open: while it is open its inode is not given to another file, so a
// board that a rename replaced always shows a new device and inode, and one rewritten in place
// shows new times (a board whose times were too close to its read to tell is never kept:
// board_settled). Every process, a CGI run, bbsctl or a hand edit changes one of them, so a
// kept page is served only while the board's stat is exactly the one it was made from.
//
// The pages kept are bounded in bytes (a process ends itself past its memory bound) and in
// number (each holds a descriptor); the least recently served goes first.
#pragma once

#include <cstddef>
#include <string>
#include <sys/stat.h>

constexpr int PAGE_HOLES = 3; // the form's name, e-mail and home page

struct kept_page {
  std::string program;          // the program name that the page's links use
  std::string path;             // the board file
  struct stat st {};            // the board file as read
  int fd = -1;                  // the board file, held open
  std::string bytes;            // the page, the holes left out
  std::string policy;           // the board's own Content-Security-Policy; empty: the default
  size_t hole[PAGE_HOLES] = {}; // where each hole's value goes in bytes
  unsigned long long used = 0;  // when it was last served, counted in lookups
};

// Starts keeping pages of at most bound_bytes in all (0: none are kept). Called once, by a
// process that serves many requests, before the first.
void page_cache_start(size_t bound_bytes);

// Whether pages are kept at all.
bool page_cache_on();

// The pages kept, each holding its board file open: for the state check (tests/state), which counts
// the descriptors a process keeps across requests; the program itself never asks.
size_t page_cache_held();

// The page kept for the program's board at path, if the board is still exactly the file it was
// made from (its stat in *st); else null, and a page kept from an older file is let go.
const kept_page *page_cache_find(const char *program, const char *path, struct stat *st);

// Keeps the page made from the board file read with st and held open at fd (which the cache
// owns from now, kept or not), with the policy its board set (null: none).
void page_cache_keep(const char *program, const char *path, const struct stat &st, int fd, std::string bytes,
                     const size_t (&hole)[PAGE_HOLES], const char *policy);
