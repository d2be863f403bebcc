// Message numbers: each message line written from now on carries the number that names it on its
// board for good, board and archive together, right after its "*":
//
//   *<!--No.123--><TD BGCOLOR=...     (the rest of the line exactly as an unnumbered line)
//
// The number is 1 to 18 decimal digits without a leading zero. A line without that prefix is an
// older, unnumbered line: it keeps its bytes and shows as it always did.
//
// The board's counter is the board-file line "number=N": N is the number the next message gets
// (a board without the line starts at 1). It is rewritten in the same rewrite as the post that
// takes a number, so that a crash can neither give one number twice nor lose one; a deletion
// never gives one back. The line is a record of the board, not a setting: bbsctl set refuses it.
#pragma once

#include <cstddef>

// The prefix of a numbered line, between its "*" and its number, and after the number.
// Macros, so that they are joined with other literals at compile time.
#define NUMBER_OPEN "<!--No."
#define NUMBER_CLOSE "-->"

constexpr size_t NUMBER_PREFIX_BUF = 32; // "*" NUMBER_OPEN, 18 digits, NUMBER_CLOSE and a NUL

// The number of the message line that starts at line (at its "*"); 0 for an unnumbered line or
// any other line.
long long message_number(const char *line);

// Writes "*<!--No.N-->" for number n (1 or more) into buf of NUMBER_PREFIX_BUF bytes; returns buf.
const char *number_prefix(long long n, char *buf);

// The board's counter, as the first count lines of the loaded board hold it: the value of the
// last "number=" line (letter case of the key ignored), or 1 when there is none or it is not a
// number of 1 or more.
long long board_next_number(int count);

// True when the board line is the counter's line ("number=", any letter case).
bool is_number_line(const char *line);
