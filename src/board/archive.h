// The board's archive: its committed parts, newest first, read-only.
#pragma once

#include <vector>

struct archive_part {
  char name[8];       // "2026-12"
  long long bytes;    // committed
  long long messages; // committed
};

// The committed parts of the board at board_path, newest first.
std::vector<archive_part> archive_parts(const char *board_path);

// The part, open read-only, or -1; only its committed bytes are to be read.
int archive_open_part(const char *board_path, const char *part_name);

// "YYYY-MM" only.
bool valid_part_name(const char *name);
