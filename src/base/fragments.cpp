// The page fragments that many pages share: head, credits footers, board suffix, refresh
// redirect, the message tables and the body of a notice.
#include "base/fragments.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

#include "base/html.h"
#include "base/response.h"
#include "base/state.h"
#include "bbs_config.h"

const char *const bbs_credits = BBS_CREDITS_TEXT;
const char *const bbs_contact = BBS_CONTACT_TEXT;

namespace {

// The board name of a named board: target_file_name without its ".ini".
void write_board_name(FILE *out) {
  const size_t n = strlen(req.target_file_name);
  url_word(out, req.target_file_name, n >= 4 ? n - 4 : 0);
}

} // namespace

void write_board_url(FILE *out) {
  fputs(program_name(), out);
  if (is_default_board()) return;
  putc('?', out);
  write_board_name(out);
}

void write_board_suffix(FILE *out) {
  if (is_default_board()) return;
  putc('+', out);
  write_board_name(out);
}

void write_board_param(FILE *out) {
  if (is_default_board()) return;
  fputs("&amp;board=", out);
  write_board_name(out);
}

namespace {

// A message table is gathered in table_buf and handed to stdio in one fwrite. Each stdio call
// costs more than copying a whole message (its lock, its checks, the setup of its own copy):
// written a call for each of its nineteen pieces, the tables cost a full board page more than all
// of its other work. What stays the same from one table of a page to the next (the rows with
// their indent, the program's name, what follows a table) is composed or measured once, in
// message_tables_begin; each table is then eight copies and one call.
constexpr size_t TABLE_BUF = 16384;
char table_buf[TABLE_BUF];

void table_flush() {
  if (req.table_len > 0) fwrite(table_buf, 1, req.table_len, req.out);
  req.table_len = 0;
}

// A piece too long for the buffer (a program name or message line of many kilobytes) goes to
// the response directly, after what the buffer holds.
void table_put(const char *bytes, size_t n) {
  if (n > TABLE_BUF - req.table_len) {
    table_flush();
    if (n > TABLE_BUF) {
      fwrite(bytes, 1, n, req.out);
      return;
    }
  }
  memcpy(table_buf + req.table_len, bytes, n);
  req.table_len += n;
}

constexpr char NESTED_INDENT[] = "    ";
constexpr char ROW_TABLE[] = "<TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\">\n";
constexpr char ROW_TR[] = "    <TR>\n";
constexpr char ROW_TD[] =
    "        <TD WIDTH=\"56\" NOWRAP ROWSPAN=\"3\" COLSPAN=\"2\" VALIGN=\"top\" BGCOLOR=\"#778EFF\"\n";
constexpr char ROW_BACKGROUND[] = "        background=\"";
constexpr char NUMBER_OPEN[] =
    "?numberbg.gif\"><P ALIGN=\"center\"><FONT FACE=\"Century Gothic\" COLOR=\"#FFFF80\" SIZE=\"+3\"><STRONG>";
constexpr char NUMBER_CLOSE[] = "</STRONG></FONT></TD>\n";
constexpr char ROW_LINE[] = "        ";
constexpr char LINE_END[] = "\n\n";
constexpr char ROW_TR_END[] = "    </TR>\n";
constexpr char ROW_TABLE_END[] = "</TABLE>\n";

// The parts of the current run's tables, composed from the rows above: one before the program's
// name, one between it and the number, one between the number and the message line, one after
// the line. The buffer holds every row and six indents, so the composition never runs past it.
constexpr size_t PARTS_BUF = sizeof ROW_TABLE + sizeof ROW_TR + sizeof ROW_TD + sizeof ROW_BACKGROUND +
                             sizeof NUMBER_OPEN + sizeof NUMBER_CLOSE + sizeof ROW_LINE + sizeof LINE_END +
                             sizeof ROW_TR_END + sizeof ROW_TABLE_END + 6 * (sizeof NESTED_INDENT - 1);
char parts[PARTS_BUF];

char *compose(char *at, const char *text, size_t n) {
  memcpy(at, text, n);
  return at + n;
}

// Appends a row with the run's indent.
char *compose_row(char *at, bool nested, const char *text, size_t n) {
  if (nested) at = compose(at, NESTED_INDENT, sizeof NESTED_INDENT - 1);
  return compose(at, text, n);
}

} // namespace

void message_tables_begin(bool nested, const char *prog, const char *after) {
  char *at = parts;
  req.part_head = at;
  at = compose_row(at, nested, ROW_TABLE, sizeof ROW_TABLE - 1);
  at = compose_row(at, nested, ROW_TR, sizeof ROW_TR - 1);
  at = compose_row(at, nested, ROW_TD, sizeof ROW_TD - 1);
  at = compose_row(at, nested, ROW_BACKGROUND, sizeof ROW_BACKGROUND - 1);
  req.head_len = static_cast<size_t>(at - req.part_head);
  req.part_number = at;
  at = compose(at, NUMBER_OPEN, sizeof NUMBER_OPEN - 1);
  req.number_len = static_cast<size_t>(at - req.part_number);
  req.part_line = at;
  at = compose(at, NUMBER_CLOSE, sizeof NUMBER_CLOSE - 1);
  at = compose_row(at, nested, ROW_LINE, sizeof ROW_LINE - 1);
  req.line_len = static_cast<size_t>(at - req.part_line);
  req.part_tail = at;
  at = compose(at, LINE_END, sizeof LINE_END - 1);
  at = compose_row(at, nested, ROW_TR_END, sizeof ROW_TR_END - 1);
  at = compose_row(at, nested, ROW_TABLE_END, sizeof ROW_TABLE_END - 1);
  req.tail_len = static_cast<size_t>(at - req.part_tail);
  req.table_prog = prog;
  req.prog_len = strlen(prog);
  req.table_after = after;
  req.after_len = strlen(after);
  req.tables_direct = false;
}

namespace {

// A CGI run writes its tables from where their pieces already lie (the composed rows, the
// board's own buffer, the lines' numbers kept here) straight to the response's descriptor, the
// tables of many messages to one writev, after what stdio holds: the copies into table_buf and
// then into stdio's buffer were a quarter of a board page's instructions. A process that serves
// many requests writes through its own streams, and a page made in memory to be kept (a
// FastCGI process's) goes the gathered way.
constexpr int DIRECT_TABLES = 64;
constexpr int TABLE_PIECES = 8;
constexpr size_t DIRECT_NUMBER_BUF = 384; // a number cell's text: a position, or a permanent number's link
iovec direct_iov[DIRECT_TABLES * TABLE_PIECES];
char direct_numbers[DIRECT_TABLES][DIRECT_NUMBER_BUF];

void direct_flush() {
  int count = req.direct_tables * TABLE_PIECES;
  req.direct_tables = 0;
  if (count == 0 || fflush(req.out) != 0) return;
  iovec *at = direct_iov;
  while (count > 0) {
    const ssize_t n = writev(fileno(req.out), at, count < IOV_MAX ? count : IOV_MAX);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return; // the visitor went away, as a failed write of stdio's
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= at->iov_len) {
      left -= at->iov_len;
      at++;
      count--;
    }
    if (count > 0) {
      at->iov_base = static_cast<char *>(at->iov_base) + left;
      at->iov_len -= left;
    }
  }
}

void direct_piece(iovec *&at, const char *bytes, size_t n) {
  at->iov_base = const_cast<char *>(bytes);
  at->iov_len = n;
  at++;
}

// False when the number cell's text is too long to be kept here: the caller writes that table the
// gathered way, after the tables before it.
bool direct_table(const char *number, const char *line) {
  const size_t number_len = strlen(number);
  if (number_len >= DIRECT_NUMBER_BUF) {
    direct_flush();
    return false;
  }
  char *kept = direct_numbers[req.direct_tables];
  memcpy(kept, number, number_len + 1);
  iovec *at = direct_iov + req.direct_tables * TABLE_PIECES;
  direct_piece(at, req.part_head, req.head_len);
  direct_piece(at, req.table_prog, req.prog_len);
  direct_piece(at, req.part_number, req.number_len);
  direct_piece(at, kept, number_len);
  direct_piece(at, req.part_line, req.line_len);
  direct_piece(at, line + 1, strlen(line + 1));
  direct_piece(at, req.part_tail, req.tail_len);
  direct_piece(at, req.table_after, req.after_len);
  if (++req.direct_tables == DIRECT_TABLES) direct_flush();
  return true;
}

} // namespace

void message_table(const char *number, const char *line) {
  if (req.tables_direct && direct_table(number, line)) return;
  table_put(req.part_head, req.head_len);
  table_put(req.table_prog, req.prog_len);
  table_put(req.part_number, req.number_len);
  table_put(number, strlen(number));
  table_put(req.part_line, req.line_len);
  table_put(line + 1, strlen(line + 1));
  table_put(req.part_tail, req.tail_len);
  table_put(req.table_after, req.after_len);
  table_flush();
}

void message_tables_in_one_run() { req.tables_direct = !serving_many_requests && req.out == stdout; }

void message_tables_end() {
  direct_flush();
  req.tables_direct = false;
}

void page_head(const char *title) {
  response_head(HTML_TYPE);
  fputs("<HTML lang=\"ja\">\n<HEAD>\n"
        "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=Shift_JIS\">\n",
        req.out);
  fprintf(req.out, "<TITLE>%s</TITLE>\n", title);
  phone_head();
}

// Without a viewport a phone lays the pages out 980 px wide and shows them at 0.4 times, text
// at 5 px. Narrow screens get: every cell wrapping, long words and addresses broken anywhere
// and no table wider than the screen; small text and every field 16 px; the posting form's
// labels above full-width fields, without its side strip and mascot; fields, buttons, radio
// buttons and the links that stand alone (credits, a message's address and home page, the search
// form's link to the archive) at least 44 px each way, the links of a message's text staying in
// their lines; an old message line's empty mail link out of the way.
void phone_head() {
  fputs("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><style>@media (max-width:800px){"
        "body{margin:6px}td{white-space:normal;overflow-wrap:anywhere}table{max-width:100%}"
        "font[size^=\"-\"]{font-size:16px}"
        "form[name=bbsf] td{display:block;width:auto;padding:4px 6px}"
        "form[name=bbsf] td[rowspan=\"5\"],form[name=bbsf] img{display:none}form[name=bbsf] p{margin:0}"
        "form[name=bbsf] font{word-break:keep-all}"
        "input,textarea{font-size:16px;min-height:44px;max-width:100%;box-sizing:border-box}"
        "textarea,input[size]{width:100%}input[type=submit]{min-width:44px}"
        "input[type=radio]{width:44px;height:44px;margin:0;vertical-align:middle}"
        "font[size=\"-1\"]>a,form[name=bbss]>a{display:inline-block;box-sizing:border-box;"
        "min-width:44px;min-height:44px;padding:10px 0;line-height:24px}font>a[href=\"mailto:\"]{display:none}}"
        "</style>\n",
        req.out);
}

void refresh_redirect() {
  const char *name = program_name();
  if (strcmp(name, "index.cgi") == 0 && is_default_board()) {
    fputs("<META HTTP-EQUIV=\"refresh\" CONTENT=\"1; URL=./\">\n", req.out);
    return;
  }
  fprintf(req.out, "<META HTTP-EQUIV=\"refresh\" CONTENT=\"1; URL=./%s", name);
  if (!is_default_board()) {
    putc('?', req.out);
    write_board_name(req.out);
  }
  fputs("\">\n", req.out);
}

void credits_plain() {
  fputs("<FONT COLOR=\"#007F00\" SIZE=\"+1\">" BBS_VERSION_LINE "</FONT><BR>\n", req.out);
  fprintf(req.out, "<FONT SIZE=\"-1\">%s<BR>\n", bbs_credits);
  fprintf(req.out, "<A HREF=\"mailto:%s\">%s</A></FONT><BR>\n", bbs_contact, bbs_contact);
}

void credits_admin_version() {
  fputs("<FONT COLOR=\"#007F3F\" SIZE=\"+1\">" BBS_VERSION_LINE "</FONT><BR><BR>\n", req.out);
}

void credits_admin_foot() {
  fprintf(req.out, "<BR><HR><FONT SIZE=\"-1\">%s<BR>\n", bbs_credits);
  fprintf(req.out, "<A HREF=\"mailto:%s\">%s</A></FONT><BR>\n", bbs_contact, bbs_contact);
}

void credits_board() {
  fputs("<HR SIZE=\"3\" COLOR=\"#778EFF\">\n", req.out);
  fprintf(req.out, "<P ALIGN=\"RIGHT\"><RIGHT><FONT SIZE=\"-1\">VORLA BBS %s<BR>\n", bbs_credits);
  fprintf(req.out, "<A HREF=\"mailto:%s\">%s</A></FONT>\n", bbs_contact, bbs_contact);
  fputs("</RIGHT></P>\n", req.out);
}

void notice_body_open(const char *bgcolor) {
  fprintf(req.out, "</HEAD><BODY BGCOLOR=\"#%s\" TEXT=\"#000000\">\n\n", bgcolor);
}

void page_end() { fputs("</BODY>\n</HTML>\n", req.out); }
