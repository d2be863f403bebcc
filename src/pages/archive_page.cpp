// The archive's pages: its index (the months with their counts, newest first), each part's pages
// in the board's look, read-only, and the permalink of a message by its number.
#include <cstdio>
#include <cstring>
#include <string.h> // memrchr
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fragments.h"
#include "base/html.h"
#include "base/response.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/archive.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/numbers.h"
#include "pages/board_look.h"
#include "pages/pages.h"

namespace {

// A part is read back in chunks of this many bytes: more than the longest line a board holds.
constexpr size_t PART_CHUNK = 1 << 20;
char part_chunk[PART_CHUNK + 1];

// The archive's pages are the same for every visitor and change only when the board does (its
// record names the committed parts); a message may still be deleted from them, so a browser
// keeps them a minute and then asks.
const char *const ARCHIVE_CACHE = "max-age=60, must-revalidate";

uint64_t archive_tag(const struct stat &st) {
  etag_hash tag = board_file_tag(st);
  tag.add_text("archive");
  tag.add_text(req.want_part);
  tag.add_number(static_cast<uint64_t>(req.want_page));
  tag.add_number(static_cast<uint64_t>(req.want_number));
  return tag.value();
}

bool archive_unchanged(const struct stat &st) { return response_unchanged(ARCHIVE_CACHE, archive_tag(st)); }

// The board, read for one of these pages (its settings give the look); false when the request
// has been answered (from the browser's copy, or with a notice).
bool read_board(bool tagged, int *count) {
  board_page_view view;
  if (tagged) view.answered = archive_unchanged;
  *count = open_board_for_page(view);
  if (*count >= 0) {
    if (tagged && view.stat_ok && !view.asked) archive_unchanged(view.st);
    if (tagged && !view.stat_ok) response_no_etag();
    return true;
  }
  if (view.failure == BOARD_PAGE_BUSY) board_busy_page();
  if (view.failure == BOARD_PAGE_OPEN_FAILED || view.failure == BOARD_PAGE_CANNOT_CREATE) open_failure_page();
  return false;
}

void month_name(FILE *out, const char *part) { fprintf(out, "%.4s" T_YEAR "%.2s" T_MONTH, part, part + 5); }

void board_link() {
  fputs("<P><A HREF=\"", req.out);
  write_board_url(req.out);
  fputs("\">" T_TO_BOARD "</A>", req.out);
}

void heading(const char *part) {
  fputs("<H2>" T_ARCHIVE, req.out);
  if (part != nullptr && part[0] != '\0') {
    fputs(" ", req.out);
    month_name(req.out, part);
  }
  fputs("</H2>\n", req.out);
}

void archive_index(int count) {
  heading(nullptr);
  const std::vector<archive_part> parts = archive_parts_loaded(count);
  if (parts.empty()) fputs("<P>" T_ARCHIVE_EMPTY "</P>\n", req.out);
  fputs("<UL>\n", req.out);
  for (const archive_part &p : parts) {
    fprintf(req.out, "<LI><A HREF=\"%s?archive=%s", program_name(), p.name);
    write_board_param(req.out);
    fputs("\">", req.out);
    month_name(req.out, p.name);
    fprintf(req.out, "</A> (%lld" T_COUNT ")\n", p.messages);
  }
  fputs("</UL>\n", req.out);
}

struct page_run {
  int shown = 0;
};

bool show_line(void *context, char *line, long long /*at*/) {
  auto *run = static_cast<page_run *>(context);
  if (line[0] != '*') return true;
  char number[NUMBER_CELL_BUF];
  message_table(number_cell(line, ++run->shown, number, sizeof number), line);
  return true;
}

void page_links(const archive_part &part, long long pages) {
  fputs("<P>", req.out);
  for (long long p = 1; p <= pages; p++) {
    if (p == req.want_page) {
      fprintf(req.out, "<STRONG>%lld</STRONG> ", p);
      continue;
    }
    fprintf(req.out, "<A HREF=\"%s?archive=%s&amp;page=%lld", program_name(), part.name, p);
    write_board_param(req.out);
    fprintf(req.out, "\">%lld</A> ", p);
  }
  fputs(T_PAGE "</P>\n", req.out);
}

// One page of a part: its window's lines, newest first.
void part_page(const archive_part &part) {
  heading(part.name);
  const long long pages = part_pages(part.bytes);
  page_links(part, pages);
  const int fd = archive_open_part(board_path(), part.name);
  if (fd >= 0 && req.want_page <= pages) {
    const long long window = pages - req.want_page;
    const long long lo = part_line_start(fd, window * PART_PAGE_BYTES, part.bytes);
    const long long hi = part_line_start(fd, (window + 1) * PART_PAGE_BYTES, part.bytes);
    page_run run;
    message_tables_begin(/*nested=*/false, program_name(), "<BR>\n");
    part_lines_back(fd, lo, hi, show_line, &run);
  }
  if (fd >= 0) close(fd);
  page_links(part, pages);
}

void archive_foot() {
  board_link();
  if (req.param != MODE_ARCHIVE || req.want_part[0] != '\0') {
    fprintf(req.out, " <A HREF=\"%s?archive=", program_name());
    write_board_param(req.out);
    fputs("\">" T_TO_ARCHIVE "</A>", req.out);
  }
  fputs("</P>\n", req.out);
}

// ---- the permalink ------------------------------------------------------------------------

struct wanted_line {
  long long number;
  bool found = false;
  long long at = 0;
};

bool find_number(void *context, char *line, long long at) {
  auto *w = static_cast<wanted_line *>(context);
  if (line[0] != '*' || message_number(line) != w->number) return true;
  char number[NUMBER_CELL_BUF];
  message_tables_begin(/*nested=*/false, program_name(), "<BR>\n");
  message_table(number_cell(line, 1, number, sizeof number), line);
  w->found = true;
  w->at = at;
  return false;
}

// The message on the board: shown, with a link to it there; false when it is not on the board.
bool on_board(int count, long long wanted) {
  const char *line = nullptr;
  newest_messages(count, [&](const char *l) {
    if (message_number(l) == wanted) line = l;
    return line == nullptr;
  });
  if (line == nullptr) return false;
  char number[NUMBER_CELL_BUF];
  message_tables_begin(/*nested=*/false, program_name(), "<BR>\n");
  message_table(number_cell(line, 1, number, sizeof number), line);
  fputs("<P><A HREF=\"", req.out);
  write_board_url(req.out);
  fprintf(req.out, "#n%lld\">" T_ON_BOARD "</A></P>\n", wanted);
  return true;
}

// The message in the archive: the parts are passed newest first, and within a part its lines
// newest first, so that a message moved lately is found at once.
bool in_archive(int count, long long wanted) {
  for (const archive_part &part : archive_parts_loaded(count)) {
    const int fd = archive_open_part(board_path(), part.name);
    if (fd < 0) continue;
    wanted_line w{wanted};
    part_lines_back(fd, 0, part.bytes, find_number, &w);
    close(fd);
    if (!w.found) continue;
    fprintf(req.out, "<P><A HREF=\"%s?archive=%s&amp;page=%lld", program_name(), part.name,
            part_page_of(part.bytes, w.at));
    write_board_param(req.out);
    fprintf(req.out, "#n%lld\">" T_IN_ARCHIVE "</A></P>\n", wanted);
    return true;
  }
  return false;
}

} // namespace

const char *number_cell(const char *line, int position, char *buf, size_t size) {
  const long long n = message_number(line);
  if (n <= 0) {
    snprintf(buf, size, "%d", position);
    return buf;
  }
  const char *board = is_default_board() ? "" : "&amp;board=";
  // The board's name is URL-encoded by the one writer of such names.
  char name[PATH_BUF * 3 + 1] = "";
  if (!is_default_board()) {
    FILE *f = fmemopen(name, sizeof name, "w");
    if (f != nullptr) {
      write_board_param(f);
      fclose(f);
    }
    board = name;
  }
  snprintf(buf, size,
           "<A ID=\"n%lld\" HREF=\"%s?no=%lld%s\" STYLE=\"color:#FFFF80\"><FONT SIZE=\"-1\">No.</FONT>%lld</A>", n,
           program_name(), n, board, n);
  return buf;
}

long long part_pages(long long bytes) { return bytes <= 0 ? 1 : (bytes + PART_PAGE_BYTES - 1) / PART_PAGE_BYTES; }

long long part_page_of(long long bytes, long long at) { return part_pages(bytes) - at / PART_PAGE_BYTES; }

long long part_line_start(int fd, long long at, long long bytes) {
  if (at <= 0) return 0;
  if (at >= bytes) return bytes;
  const long long want = bytes - (at - 1) < static_cast<long long>(PART_CHUNK) ? bytes - (at - 1) : PART_CHUNK;
  const ssize_t got = pread(fd, part_chunk, static_cast<size_t>(want), at - 1);
  if (got <= 0) return bytes;
  const void *lf = memchr(part_chunk, '\n', static_cast<size_t>(got));
  return lf == nullptr ? bytes : at - 1 + (static_cast<const char *>(lf) - part_chunk) + 1;
}

bool part_lines_back(int fd, long long lo, long long hi, part_visit visit, void *context) {
  for (long long pos = hi; pos > lo;) {
    const long long start =
        pos - lo > static_cast<long long>(PART_CHUNK) ? pos - static_cast<long long>(PART_CHUNK) : lo;
    const auto n = static_cast<size_t>(pos - start);
    if (pread(fd, part_chunk, n, start) != static_cast<ssize_t>(n)) return false;
    size_t first = 0;
    if (start > lo) {
      const void *lf = memchr(part_chunk, '\n', n);
      // A line longer than a chunk is no line of a board: it is passed over.
      first = lf == nullptr ? n : static_cast<size_t>(static_cast<const char *>(lf) - part_chunk) + 1;
    }
    for (size_t end = n; end > first;) {
      const void *lf = end - 1 > first ? memrchr(part_chunk + first, '\n', end - 1 - first) : nullptr;
      const size_t s = lf == nullptr ? first : static_cast<size_t>(static_cast<const char *>(lf) - part_chunk) + 1;
      part_chunk[part_chunk[end - 1] == '\n' ? end - 1 : end] = '\0';
      if (!visit(context, part_chunk + s, start + static_cast<long long>(s))) return true;
      end = s;
    }
    pos = start + static_cast<long long>(first);
    if (first == n) pos = start;
  }
  return true;
}

void archive_page() {
  int count = 0;
  if (!read_board(/*tagged=*/true, &count)) return;
  const std::vector<archive_part> parts = archive_parts_loaded(count);
  const archive_part *part = nullptr;
  for (const archive_part &p : parts)
    if (strcmp(p.name, req.want_part) == 0) part = &p;
  if (req.want_part[0] != '\0' && (part == nullptr || req.want_page > part_pages(part->bytes))) {
    response_cache(nullptr); // the notice is not kept
    response_no_etag();
    url_error_page();
  }
  response_head("text/html");
  board_look_open();
  search_form(nullptr);
  if (part == nullptr) {
    archive_index(count);
  } else {
    part_page(*part);
  }
  archive_foot();
  board_look_close();
}

void permalink_page() {
  int count = 0;
  if (!read_board(/*tagged=*/false, &count)) return;
  response_cache("no-cache");
  response_head("text/html");
  board_look_open();
  search_form(nullptr);
  if (!on_board(count, req.want_number) && !in_archive(count, req.want_number))
    fputs("<P>" T_NO_SUCH_MESSAGE "</P>\n", req.out);
  archive_foot();
  board_look_close();
}
