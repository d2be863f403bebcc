// The administrator password store: the digest on the board's password line.
#pragma once

#include <cstddef>

#include "board/boardfile.h"

constexpr size_t STORED_DIGEST_BUF = 300001; // a stored value can be as long as a whole board

// True when the line is a password line ("password=", letter case ignored).
bool is_password_line(const char *line);

// The index of the last password line among the first count lines in inifile_lines (the unsplit
// rest of a board excluded), or -1.
int last_password_line(int count, bool rest);

// The stored digest among the count loaded lines: the value of the last password line, or "".
const char *stored_digest_in(int count, bool rest);

// Writes the stored digest of the board at path into result (size bytes) and returns result.
// When the board cannot be read, the request ends; or, when status is given, *status tells
// why (BOARD_MISSING, BOARD_BUSY) and result is empty.
char *get_paswd(const char *path, char *result, size_t size, board_status *status = nullptr);

// Rewrites the board at path so that every password line holds the digest, adding one as the
// first line when there is none. With current given, the board's stored digest must still be
// current under the rewrite's lock (else BOARD_STALE and nothing is written): two
// administrators changing the password at once cannot both succeed. Nothing ends the request.
board_status change_paswd(const char *path, const char *digest, const char *current = nullptr);
