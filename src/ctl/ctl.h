// The board owner's command-line tool: its two commands and the pieces they share.
#pragma once

#include <cstddef>

constexpr size_t CTL_PATH_BUF = 4096; // a path that the tool builds from the directory given

// Writes dir + "/" + name into buf (no second "/" when dir ends in one); false when it does not fit.
bool ctl_join(char *buf, size_t size, const char *dir, const char *name);

// "bbsctl check DIR [--user USER]": one line per finding; 0 without problems, 1 with, 2 on a
// usage error (an unknown user).
int ctl_check(const char *dir, const char *user_name);

// "bbsctl passwd [--stdin] DIR [BOARD]": sets the board's administrator password; 0 when set,
// 1 when refused or not written, 2 on a bad board name. board is null for the default board.
int ctl_passwd(const char *dir, const char *board, bool from_stdin);
