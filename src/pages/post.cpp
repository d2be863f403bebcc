// Posting a message: the new message line goes right after the marker line, the oldest messages
// beyond the board's limit go, and the visitor is sent back to the board page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/boardfile.h"
#include "board/inifile.h"
#include "input/forms.h"
#include "pages/message_line.h"
#include "pages/pages.h"
#include "request/fragments.h"
#include "request/request.h"
#include "request/texts.h"

namespace {

constexpr int POST_MAX = 6000;    // the fields of one post, the home page counted twice
constexpr int MESSAGES_EXTRA = 5; // posting keeps this many messages beyond "max="

size_t len_or_zero(const char *s) { return s != nullptr ? strlen(s) : 0; }

bool post_fits(int board_len) {
  if (bbs_env_name == nullptr && bbs_env_email == nullptr && bbs_env_homepage == nullptr && bbs_env_message == nullptr)
    return false;
  const size_t f = len_or_zero(bbs_env_name) + len_or_zero(bbs_env_email) + 2 * len_or_zero(bbs_env_homepage) +
                   len_or_zero(bbs_env_message);
  return f <= POST_MAX && f + static_cast<size_t>(board_len) <= static_cast<size_t>(NOTES_MAX);
}

[[noreturn]] void post_rejected_page() {
  fputs("</HEAD><BODY BGCOLOR=\"#FF7F7F\" TEXT=\"#000000\">\n\n"
        "<P><FONT COLOR=\"#0000DF\" SIZE=\"+3\"><STRONG>?</STRONG></FONT></P>\n",
        stdout);
  credits_plain();
  fputs("</BODY>\n</HTML>\n", stdout);
  bbs_exit();
}

void posted_page() {
  refresh_redirect();
  fputs("</HEAD><BODY BGCOLOR=\"#FFFF7F\" TEXT=\"#000000\">\n\n"
        "<P><FONT COLOR=\"#0000DF\" SIZE=\"+3\"><STRONG>" T_POSTED "</STRONG></FONT></P>\n",
        stdout);
  credits_plain();
  fputs("</BODY>\n</HTML>\n", stdout);
}

void write_line(FILE *out, const char *line) {
  fputs(line, out);
  putc('\n', out);
}

void write_new_message(FILE *out, const char *date_stamp) {
  message_fields f{};
  f.name = bbs_env_name;
  f.email = bbs_env_email;
  f.homepage = bbs_env_homepage;
  f.message = bbs_env_message;
  f.date_stamp = date_stamp;
  f.program_name = program_name();
  f.remote_host = getenv("REMOTE_HOST");
  f.remote_addr = getenv("REMOTE_ADDR");
  f.user_agent = getenv("HTTP_USER_AGENT");
  write_message_line(out, f);
}

// The older lines after the marker: the leading run of messages keeps at most max + 5 messages
// in all (the new one counted), and the board stays within the bytes that are ever read.
struct older_copy {
  FILE *out;
  int kept = 1;
  bool in_run = true;

  // Copies one line, followed by LF unless it is the board's last; false once the bound is reached.
  bool line(const char *text, bool last) {
    if (text[0] != '\0' && text[0] != ';' && text[0] != '*') in_run = false;
    if (in_run && text[0] == '*' && ++kept > bbs_message_max + MESSAGES_EXTRA) return true;
    if (board_out_size() + strlen(text) > static_cast<size_t>(NOTES_MAX)) return false;
    fputs(text, out);
    if (!last) putc('\n', out);
    return true;
  }
};

void copy_older_lines(FILE *out, int marker, int count) {
  older_copy copy{out};
  // Lines past the 5000th are still lines: they are split here as they are copied.
  const bool rest = count >= LINES_MAX && lines_unsplit;
  const int split = rest ? count - 1 : count;
  for (int k = marker + 1; k < split; k++)
    if (!copy.line(inifile_lines[k], k == count - 1)) return;
  if (!rest) return;
  for (char *line = inifile_lines[count - 1]; line != nullptr;) {
    char *next = split_next_line(line);
    if (!copy.line(line, next == nullptr)) return;
    line = next;
  }
}

// A board without a marker line gets one right after its first line, which is where the board
// page starts its list when there is no marker: the board shows what it showed before, with the
// new message on top, and every old line is kept.
void insert_with_new_marker(FILE *out, int count, const char *date_stamp) {
  if (count > 1 || inifile_lines[0][0] != '\0') write_line(out, inifile_lines[0]);
  fputs("message lines:\n", out);
  write_new_message(out, date_stamp);
  for (int k = 1; k < count; k++) {
    fputs(inifile_lines[k], out);
    if (k != count - 1) putc('\n', out);
  }
}

} // namespace

void post_page() {
  char date_stamp[DATE_STAMP_BUF];
  make_date_stamp(time(nullptr), date_stamp, sizeof date_stamp);

  int nread = 0;
  const board_status st = board_begin(board_path(), &nread);
  if (st == BOARD_MISSING) return; // no board: nothing at all is written
  if (st == BOARD_BUSY) board_busy_page();
  if (st != BOARD_OK) {
    board_abort();
    page_head(BBS_TITLE);
    board_unchanged_body();
  }

  if (bbs_env_cookie != nullptr && strcmp(bbs_env_cookie, "haveit") == 0 && cookie[0] != '\0')
    printf("Set-Cookie: %s\n", cookie);
  page_head(BBS_TITLE);

  const int len = notes_length();
  if (!post_fits(len)) {
    board_abort();
    post_rejected_page();
  }
  const int count = split_inifile(len);
  get_bbs_settings(count, -1);
  if (bbs_message_max < 0 || bbs_message_max > MESSAGE_MAX_LIMIT) {
    board_abort();
    notice_body("FF7F7F", "<FONT SIZE=\"+2\">" T_FILE_SIZE_ERROR "</FONT><BR>");
    bbs_exit();
  }

  FILE *out = board_out();
  const int marker = bbs_message_startline;
  if (marker < 0) {
    insert_with_new_marker(out, count, date_stamp);
  } else {
    for (int k = 0; k <= marker; k++) write_line(out, inifile_lines[k]);
    write_new_message(out, date_stamp);
    copy_older_lines(out, marker, count);
  }
  if (board_commit() != BOARD_OK) board_unchanged_body();
  posted_page();
}
