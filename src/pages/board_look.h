// What the board page, the archive's pages, the permalink and the search share: the board's look,
// the number cell of a message, and the search form with the archive's link.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/stat.h>

#include "base/response.h"
#include "board/inifile.h"

struct stat;

// Calls visit with each message line of the board loaded (count lines) after the marker, newest
// first, until it returns false: comments and empty lines are passed over, and any other line
// ends the messages.
template <typename Visit> void newest_messages(int count, Visit visit) {
  for (int m = bbs_message_startline + 1; m < count; m++) {
    const char *line = inifile_lines[m];
    if (line[0] == '\0' || line[0] == ';') continue;
    if (line[0] != '*' || !visit(line)) return;
  }
}

// The part of a page's entity tag that every page read from the board depends on: the build (a
// hash of the program's sources and settings), the program's and the board's names, and the
// board file by its device, inode, size and modification time (every rewrite changes one of
// them). (pages/board_page.cpp)
etag_hash board_file_tag(const struct stat &st);

// The head and the body's start as the board page has them (title, target, phone rules,
// background, heading), the header lines already written. (pages/board_page.cpp)
void board_look_open();

// The end of such a page: the credits and the end of the body. (pages/board_page.cpp)
void board_look_close();

// The text of a message's number cell (pages/archive_page.cpp). A numbered line shows its
// number for good, as "No." and the number, linked to its permalink and anchored by it
// ("n" and the number), so that a reader never takes it for the running position that an
// unnumbered line shows (position, counted from 1 on the page, newest first). Written into buf;
// returns its start.
constexpr size_t NUMBER_CELL_BUF = 320;
const char *number_cell(const char *line, int position, char *buf, size_t size);

// The line after the posting form (or the heading, on the archive's pages): the search form
// for the board's messages and archive, and the link to the archive's index. words is the
// form's value (Shift_JIS), or null. (pages/search.cpp)
void search_form(const char *words);

// ---- the archive's parts, read back (pages/archive_page.cpp) --------------------------------

// A part's page holds the messages whose lines start in one window of this many bytes of the
// part, counted from its start: with the longest line after the last start, and the tables
// around each message, no page is larger than a full board page.
constexpr long long PART_PAGE_BYTES = 120000;

// The pages of a part of so many committed bytes, and the page (from 1, the newest) that holds the
// line starting at offset at.
long long part_pages(long long bytes);
long long part_page_of(long long bytes, long long at);

// Calls visit with each whole line of the part open at fd that lies between the line starts lo
// and hi, the newest (the last) first, each without its LF and ended by a NUL, with the offset at
// which it starts, until visit returns false. Returns false when the part could not be read.
using part_visit = bool (*)(void *context, char *line, long long at);
bool part_lines_back(int fd, long long lo, long long hi, part_visit visit, void *context);

// The first line start of the part at or after offset at, at most bytes (its committed end).
long long part_line_start(int fd, long long at, long long bytes);
