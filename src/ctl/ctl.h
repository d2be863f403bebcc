// The board owner's command-line tool: its commands and the pieces they share.
#pragma once

#include <cstddef>

#include "board/boardfile.h"
#include "board/inifile.h"

constexpr size_t CTL_PATH_BUF = 4096; // a path that the tool builds from the directory given

// Writes dir + "/" + name into buf (no second "/" when dir ends in one); false when it does not fit.
bool ctl_join(char *buf, size_t size, const char *dir, const char *name);

// "bbsctl check DIR [--user USER] [--private]": one line per finding; 0 without problems (a
// warning does not count), 1 with, 2 on a usage error (an unknown user). public_boards is true
// unless --private says that the boards are not public: then each defence of a public board that
// a board leaves off is a warning too, with the bbsctl set line that turns it on.
int ctl_check(const char *dir, const char *user_name, bool public_boards);

// "bbsctl passwd [--stdin] DIR [BOARD]": sets the board's administrator password; 0 when set,
// 1 when refused or not written, 2 on a bad board name. board is null for the default board.
int ctl_passwd(const char *dir, const char *board, bool from_stdin);

// The path of the existing board file of board (null: the default board) in dir, with the
// program's own rules for board names: 0 with path filled in, else the exit status (2: a bad
// board name or path; 1: no such board file), the reason said on standard error.
int ctl_board_path(const char *dir, const char *board, char *path, size_t size);

// A board as bbsctl reads it: its path, its descriptor (open and locked), the bytes loaded and
// the lines split.
struct ctl_board {
  char path[CTL_PATH_BUF];
  int fd = -1;
  int nread = 0;
  split_board b;
};

// Reads the existing board file of board in dir under its shared lock (as board_open_read), and
// loads, splits and reads its settings into r: 0 with the board still open at r.fd for the
// caller to close, else the exit status, the reason said on standard error.
int ctl_read_board(const char *dir, const char *board, ctl_board &r);

// Says on standard error why a rewrite of the board at path ended with st; returns the exit
// status (0 for BOARD_OK, which says nothing).
int ctl_rewrite_failed(const char *path, board_status st);

// "bbsctl set DIR KEY VALUE [--board NAME]": writes the one line of a known setting; 0 when
// written, 1 when refused or not written, 2 on a bad board name.
int ctl_set(const char *dir, const char *board, const char *key, const char *value);

// "bbsctl unset DIR KEY [--board NAME]": removes every line of a known setting; 0 when removed
// or when there was none, 1 when refused or not written, 2 on a bad board name.
int ctl_unset(const char *dir, const char *board, const char *key);

// "bbsctl show DIR [--board NAME]": the settings in force, one "key=value" line each, in UTF-8;
// 0 when shown, 1 when the board cannot be read, 2 on a bad board name.
int ctl_show(const char *dir, const char *board);

// "bbsctl export DIR [--board NAME]": the board's messages and its whole archive on standard
// output as JSON Lines in UTF-8, one message a line, with the stored line's bytes; 0 when all was
// written, 1 when the board or a part could not be read, 2 on a bad board name.
int ctl_export(const char *dir, const char *board);

// "bbsctl import DIR [FILE] [--board NAME]": an export (FILE, or standard input) into a board
// without messages or archive, byte for byte; 0 when imported, 1 when refused or not written
// (nothing changed), 2 on a bad board name.
int ctl_import(const char *dir, const char *board, const char *file);
