// The board's archive: where the messages that leave the board because of max= or the size bound
// go, instead of being dropped (on a board with archive=1).
//
// Files. Beside the board NAME.ini, the directory .NAME.archive/ (a dot directory: never a board,
// never served) holds one part per month, YYYY-MM.ini, e.g. .vovadovu.archive/2026-12.ini. A part
// holds message lines exactly as they were stored on the board (each ending in LF; with
// archive_strip=1 the origin between ORIGIN_OPEN and ORIGIN_CLOSE emptied), OLDEST FIRST, in the
// order they left the board, and nothing else.
//
// Which part a line goes to: the month of its date stamp as the stamp shows it (Japan time; a
// year of two digits is read as the board writes years, 2000 and the digits but 1999 for 99).
// Parts never go backwards: a line whose month is older than the newest part, or whose stamp does
// not parse, or whose month is later than the month of the move, goes to the newest part (to the
// month of the move when there is none yet). So only the newest part ever grows, and an older
// part is whole.
//
// What is committed is the board file's record line, written before the marker line in the same
// atomic rewrite that takes the lines off the board:
//
//   archived=2026-12:48213:57 2026-11:99999:120
//
// every committed part, newest first, with its committed length in bytes and its messages. Bytes
// of a part past its committed length, and parts that the record does not name, are what a writer
// cut off left (appended, synced, but never committed): nobody reads them, and the next rewrite
// that moves messages removes them under the board's lock before it appends. A post that moves
// messages appends them, syncs each part it wrote (and the directory, for a new part or a new
// directory), and only then commits the board: every message is on the board or in the archive,
// exactly once, wherever it is stopped.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// A committed part of a board's archive.
struct archive_part {
  char name[8];       // "2026-12"
  long long bytes;    // committed length: read no byte past it
  long long messages; // message lines in those bytes
};

constexpr size_t PART_NAME_LEN = 7; // "YYYY-MM"

// True when name is a part's name: exactly "YYYY-MM", month 01 to 12.
bool valid_part_name(const char *name);

// The committed parts of the board at board_path (a path as board_path() gives, NAME.ini), newest
// first, read from the board's record under the board's shared lock (taken and let go here; the
// board is read through a buffer of its own, so that a board already loaded stays loaded). Empty
// when the board has no archive, has archive=0 and never had one, or cannot be read.
std::vector<archive_part> archive_parts(const char *board_path);

// The same, from the record in the first count lines of the board already loaded (inifile_lines,
// as a reader or a rewrite split it): no file is opened.
std::vector<archive_part> archive_parts_loaded(int count);

// Opens the part of the board's archive read-only (O_CLOEXEC): the descriptor, or -1 when the
// name is not a valid part name or the file cannot be opened. Read only the committed bytes (the
// part's bytes as archive_parts gives them): a part may be longer while a post is being written.
int archive_open_part(const char *board_path, const char *part_name);

// The archive directory of the board at board_path, ".NAME.archive" beside it, into buf; false
// when it does not fit or the path does not end in ".ini".
bool archive_dir_of(const char *board_path, char *buf, size_t size);

// True when the board line is the record's line ("archived=", any letter case).
bool is_archive_record_line(const char *line);

// ---- the writer: for the post that moves messages, under the board's rewrite lock ----------

// A line leaving the board, with the month of its date stamp (year 0 when the stamp does not
// parse).
struct archive_line {
  const char *text; // the line as it goes into the part, without its LF
  int year;
  int month; // 1 to 12
};

// Appends the lines (OLDEST FIRST) to the archive of the board being rewritten (req.board_at,
// under its exclusive lock): first removes what a cut-off writer left (parts that the record does
// not name), then writes each line to its part at that part's committed length, cuts the part
// there, and syncs it (and the directory for a new part, and the board's directory for a new
// archive directory). parts is the board's record on entry and the record to commit on return;
// the oldest parts beyond bound_bytes in all (never the newest) are taken out of it and named in
// removed, to be unlinked once the board is committed (archive_remove). now_year and now_month
// are the month of the move. False, with the step on the error log and nothing committed, when a
// step fails: the post must then not commit either.
bool archive_append(const std::vector<archive_line> &lines, int now_year, int now_month, long long bound_bytes,
                    std::vector<archive_part> &parts, std::vector<archive_part> &removed);

// Writes the record line of the parts (newest first), with its LF; nothing when there are none.
void archive_write_record(FILE *out, const std::vector<archive_part> &parts);

// Unlinks the parts that a committed rewrite took out of the record (after the commit: a crash
// before it leaves them for the next archive_append, which removes every part not recorded).
void archive_remove(const char *board_path, const std::vector<archive_part> &removed);
