// The administration pages: the entrance, login with an optional password change, the list of
// every message with its delete form, and the deletion of one message.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sodium.h>

#include "base/fragments.h"
#include "base/helpers.h"
#include "base/response.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/boardfile.h"
#include "board/digest.h"
#include "board/inifile.h"
#include "board/limits.h"
#include "board/origin.h"
#include "board/passwd.h"
#include "board/pwhash.h"
#include "input/forms.h"
#include "pages/pages.h"

namespace {

#define TITLE_ENTRANCE BBS_TITLE " " T_ADMIN_ENTRANCE
#define TITLE_ADMIN BBS_TITLE " " T_ADMIN_MODE

char stored_value[STORED_VALUE_BUF]; // the board's stored password hash (board/passwd.h)
// A hash that a login stores (a new password, or an upgrade) and the token that the delete forms
// carry live in the request record, which the next request starts empty.
static_assert(sizeof req.new_hash >= PWHASH_BUF && sizeof req.login_token >= TOKEN_BUF);
char line_digest[DIGEST_BUF];       // the digest that names one message line
char listed[LINES_MAX][DIGEST_BUF]; // the line digests of the message list, in file order
char wanted[STORED_VALUE_BUF];      // the digest that a delete request names
constexpr size_t TARGET_BUF = DIGEST_BUF + 16;

// Which earlier message lines share a digest, found through a table of the digests listed so
// far (open addressing, the digest's own letters as the hash): a board of thousands of short
// messages would otherwise compare every digest with every earlier one. The table in use is
// sized to the board, so that a small board clears and touches only a small part of it.
constexpr int SEEN_SLOTS = 8192; // a power of two: two thirds full at most
static_assert(SEEN_SLOTS >= LINES_MAX + LINES_MAX / 2);
struct seen_digest {
  int first; // 1 + the listed index of the first line with this digest; 0: the slot is free
  int count; // message lines listed so far with it
};
seen_digest seen[SEEN_SLOTS];

// Starts a list of at most lines message lines.
void start_listing(int lines) {
  unsigned slots = 64;
  while (slots < SEEN_SLOTS && slots < 2U * static_cast<unsigned>(lines)) slots *= 2;
  req.seen_mask = slots - 1;
  memset(seen, 0, slots * sizeof seen[0]);
}

// How many message lines listed so far, this one included, have the digest of listed[n].
int occurrence_of(int n) {
  const char *digest = listed[n];
  const auto h = static_cast<unsigned>(fnv1a(FNV1A_BASIS, digest, strnlen(digest, DIGEST_LEN)));
  for (unsigned k = h & req.seen_mask;; k = (k + 1) & req.seen_mask) {
    seen_digest &slot = seen[k];
    if (slot.first == 0) {
      slot.first = n + 1;
      slot.count = 1;
      return 1;
    }
    if (strcmp(listed[slot.first - 1], digest) == 0) return ++slot.count;
  }
}

// The delete target of a message: its line digest, and when earlier message lines share that
// digest (different messages can), "-" and which of them it is, so that its button deletes
// this message and no other. A digest never holds "-".
void delete_target(int listed_count, char *target, size_t size) {
  const char *digest = listed[listed_count];
  const int same = occurrence_of(listed_count);
  if (same == 1) {
    snprintf(target, size, "%s", digest);
  } else {
    snprintf(target, size, "%s-%d", digest, same);
  }
}

// Reads a delete target back: the digest into digest, and which message line of that digest.
int read_delete_target(const char *target, char *digest, size_t size) {
  const char *dash = strchr(target, '-');
  if (dash == nullptr) {
    snprintf(digest, size, "%s", target);
    return 1;
  }
  snprintf(digest, size, "%.*s", static_cast<int>(dash - target), target);
  // Only a plain decimal number from 2 on names an occurrence; anything else matches nothing.
  int which = 0;
  for (const char *p = dash + 1; *p != '\0'; p++) {
    if (*p < '0' || *p > '9' || which > LINES_MAX) return 0;
    which = which * 10 + (*p - '0');
  }
  return which >= 2 ? which : 0;
}

void admin_head(const char *title, const char *heading, bool with_refresh) {
  page_head(title);
  if (with_refresh) refresh_redirect();
  fputs("</HEAD>\n<BODY BGCOLOR=\"#9F9FFF\" TEXT=\"#000000\">\n\n", req.out);
  fprintf(req.out, "<FONT COLOR=\"#000000\" SIZE=\"+3\"><STRONG>%s</STRONG></FONT><BR>\n", heading);
  credits_admin_version();
}

[[noreturn]] void admin_tail() {
  credits_admin_foot();
  page_end();
  bbs_exit();
}

// The reds of the administration pages' lines, dark enough to be read on the pages' blue
// (#9F9FFF) and on white: contrast 4.6 to 1 on the blue. They are the reds these lines always
// had (#DF3F3F, #DF5F5F) at half and nine twentieths of their brightness, the same hue; as
// they were, the lines had 1.8 and 1.5 to 1.
#define WARNING_RED "#702020"
#define DELETION_RED "#642B2B"

// A line of the administration pages in red: what failed or was refused, or (strong) a change
// made to the password.
void admin_warning(const char *text, bool strong) {
  fputs("<FONT COLOR=\"" WARNING_RED "\">", req.out);
  if (strong) fputs("<STRONG>", req.out);
  fputs(text, req.out);
  if (strong) fputs("</STRONG>", req.out);
  fputs("</FONT><BR>\n", req.out);
}

// The page ends with what failed or was refused.
[[noreturn]] void admin_failed(const char *text) {
  admin_warning(text, false);
  admin_tail();
}

// The board could not be had within the bounded wait: the page says so and ends.
[[noreturn]] void admin_busy() { admin_failed(T_BUSY); }

[[noreturn]] void admin_write_failed(board_status st) { admin_failed(st == BOARD_BUSY ? T_BUSY : T_WRITE_FAILED); }

// The board's password lines could not be read to the end: nothing is decided on part of them.
[[noreturn]] void read_failure_page() { failure_page(T_READ_FAILED); }

void form_action(const char *before, const char *prog) {
  fputs(before, req.out);
  fputs(prog, req.out);
  fputs("?admin", req.out);
  write_board_suffix(req.out);
}

[[noreturn]] void entrance_page() {
  admin_head(TITLE_ENTRANCE, T_ADMIN_ENTRANCE, false);
  fputs("<FORM METHOD=\"POST\" ACTION=\"", req.out);
  form_action("./", program_name());
  fputs(
      "\"><LABEL>" T_PASSWORD " <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" NAME=\"password\" VALUE=\"\"></LABEL> "
      "<INPUT TYPE=\"submit\" VALUE=\"" T_TO_ADMIN "\"><BR><BR>\n<LABEL>" T_NEW_PASSWORD
      " <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" NAME=\"c_password1\" VALUE=\"\"></LABEL><BR>\n<LABEL>" T_NEW_PASSWORD_AGAIN
      " <INPUT TYPE=\"PASSWORD\" SIZE=\"20\" NAME=\"c_password2\" VALUE=\"\"></LABEL></FORM><BR>\n",
      req.out);
  admin_tail();
}

// Every message line of the whole board, numbered in file order, each with its delete form.
[[noreturn]] void message_list_page() {
  fputs("<TABLE BORDER=\"0\" CELLSPACING=\"0\" BGCOLOR=\"#EFDFFF\" CELLPADDING=\"2\" WIDTH=\"100%\"><TR><TD>\n"
        "<TABLE WIDTH=\"100%\" BORDER=\"0\" CELLPADDING=\"4\" CELLSPACING=\"3\">\n",
        req.out);
  const int fd = board_open_read(board_path());
  if (fd < 0 && board_read_status() == BOARD_BUSY) {
    fputs("</TABLE>\n</TD></TR></TABLE>\n", req.out);
    admin_busy();
  }
  if (fd < 0) {
    fputs("</TABLE>\n</TD></TR></TABLE>\n", req.out);
    admin_failed(T_CANNOT_OPEN);
  }
  const int nread = read_inifile(fd);
  board_close_read(fd);
  const split_board b = split_loaded(nread);
  const int lines = whole_lines(b.count, b.rest);
  const char *prog = program_name();
  start_listing(lines);
  message_tables_begin(/*nested=*/true, prog, "</TR>\n");
  int number = 0;
  for (int k = 0; k < lines; k++) {
    const char *line = inifile_lines[k];
    if (line[0] != '*') continue;
    encode64(line + 1, listed[number]);
    char target[TARGET_BUF];
    delete_target(number, target, sizeof target);
    char num[DECIMAL_BUF];
    const char *shown = decimal_text(++number, num);
    fputs("<TR><TD NOWRAP WIDTH=\"90\"\nVALIGN=\"top\" ALIGN=\"center\"><FORM METHOD=\"POST\" ACTION=\"", req.out);
    form_action("", prog);
    fputs("\"><INPUT TYPE=\"hidden\" NAME=\"password\"\nVALUE=\"", req.out);
    fputs(req.login_token, req.out);
    fputs("\"><INPUT TYPE=\"hidden\" NAME=\"del_target\"\nVALUE=\"", req.out);
    fputs(target, req.out);
    fputs("\"><INPUT TYPE=\"submit\" VALUE=\"    " T_DELETE "    \"></FORM></TD>\n"
          "<TD BGCOLOR=\"#FFFFFF\"><TABLE BORDER=\"0\" CELLSPACING=\"0\" CELLPADDING=\"2\">\n",
          req.out);
    message_table(shown, line);
  }
  fputs("</TABLE>\n</TD></TR></TABLE>\n", req.out);
  admin_tail();
}

[[noreturn]] void login_refused() { admin_failed("please confirm your password"); }

// A login checks the password against the board's stored hash, within the limits on password checks.
// A board that still holds the old digest of its password, from which the password could be
// read back, gets the hash in its place at its first login, and the page asks for a new
// password. The delete forms carry a token made from the stored hash, never the hash itself.
[[noreturn]] void login_page() {
  // The limits on password checks come first: a login that they refuse costs no read of the
  // board, so that a flood of them costs the site next to nothing.
  if (costly_begin(board_path(), request_origin()) != COSTLY_GRANTED) {
    admin_head(TITLE_ADMIN, T_ADMIN_MODE, false);
    admin_busy();
  }
  board_status st = BOARD_OK;
  get_paswd(board_path(), stored_value, sizeof stored_value, &st);
  if (st == BOARD_MISSING) open_failure_page();
  if (st == BOARD_FAILED) read_failure_page();
  admin_head(TITLE_ADMIN, T_ADMIN_MODE, false);
  if (st == BOARD_BUSY) admin_busy();
  if (stored_value[0] == '\0') costly_end_given_back(); // the empty password: nothing to check
  const password_check check = check_password(board_path(), stored_value, e_argv[1], req.new_hash);
  // A right login makes its origin known to the board (a flood cannot keep it out next time) and
  // spends nothing of its budget.
  if (check == PASSWORD_RIGHT || check == PASSWORD_RIGHT_OLD) {
    costly_known();
    costly_end_given_back();
  }
  costly_end();
  if (check == PASSWORD_ERROR) admin_busy();
  if (check == PASSWORD_WRONG) login_refused();
  const bool change = e_argv[2][0] != '\0' && strcmp(e_argv[2], e_argv[3]) == 0;
  if (change && !pwhash_make(e_argv[2], req.new_hash)) {
    fprintf(req.err, "bbs.cgi: cannot hash the new password of %s\n", board_path());
    admin_write_failed(BOARD_FAILED);
  }
  if (change || check == PASSWORD_RIGHT_OLD) {
    st = change_paswd(board_path(), req.new_hash, stored_value);
    if (st == BOARD_STALE) login_refused(); // changed by someone else since the login was checked
    if (st != BOARD_OK) admin_write_failed(st);
    snprintf(stored_value, sizeof stored_value, "%s", req.new_hash);
    admin_warning(change ? "password was changed" : T_PASSWORD_UPGRADED, /*strong=*/true);
  }
  token_make(stored_value, req.target_file_name, static_cast<long long>(time(nullptr)) + TOKEN_LIFETIME,
             req.login_token);
  message_list_page();
}

// A delete request names its message by the digest of the line, so messages posted since the
// list was shown do not change which one goes. The token is checked under the same lock as the
// rewrite, against the board's stored hash as it is then: a password changed since the list
// was made has ended its tokens.
[[noreturn]] void delete_page() {
  int nread = 0;
  const board_status begun = board_begin(board_path(), &nread);
  if (begun == BOARD_MISSING) open_failure_page(); // nothing at all is written
  if (begun == BOARD_BUSY) board_busy_page();
  if (stored_value_in_rewrite(board_path(), stored_value, sizeof stored_value) != BOARD_OK) {
    board_abort();
    read_failure_page();
  }
  const split_board b = split_loaded(nread);
  const bool valid = token_valid(stored_value, req.target_file_name, e_argv[1], static_cast<long long>(time(nullptr)));
  if (begun != BOARD_OK || !valid) {
    board_abort();
    admin_head(TITLE_ADMIN, T_ADMIN_MODE, false);
    admin_failed(begun != BOARD_OK ? T_WRITE_FAILED : T_WRONG_PASSWORD);
  }

  int which = read_delete_target(e_argv[2], wanted, sizeof wanted);
  FILE *out = board_out();
  int deleted = -1;
  const int lines = whole_lines(b.count, b.rest);
  for (int k = 0; k < lines; k++) {
    const char *line = inifile_lines[k];
    if (deleted < 0 && line[0] == '*' && strcmp(encode64(line + 1, line_digest), wanted) == 0 && --which == 0) {
      deleted = k;
      continue;
    }
    fprintf(out, "%s\n", line);
  }
  write_rest_back(out, b.count, b.rest, b.len);
  if (board_commit() != BOARD_OK) {
    admin_head(TITLE_ADMIN, T_ADMIN_MODE, false);
    admin_failed(T_WRITE_FAILED);
  }

  admin_head(TITLE_ADMIN, T_ADMIN_MODE, true);
  if (deleted < 0) {
    fputs("<FONT COLOR=\"" DELETION_RED "\" SIZE=\"+3\"><STRONG>" T_NOT_DELETED "</STRONG></FONT><BR><BR>\n", req.out);
  } else {
    fputs("<TABLE BORDER=\"0\" CELLSPACING=\"4\" BGCOLOR=\"#FFFFFF\" CELLPADDING=\"6\" WIDTH=\"100%\"><TR><TD>\n"
          "<FONT COLOR=\"" DELETION_RED "\" SIZE=\"+3\"><STRONG>" T_DELETING "</STRONG></FONT><BR><BR>\n",
          req.out);
    message_tables_begin(/*nested=*/true, program_name(), "");
    message_table("!", inifile_lines[deleted]);
    fputs("</TD></TR></TABLE>\n", req.out);
  }
  admin_tail();
}

} // namespace

void admin_page() {
  // An administration page is never kept: Back after leaving the list would show it again, its
  // delete buttons working, without asking the server.
  response_cache("no-store");
  response_admin();
  switch (e_argc) {
  case 1: entrance_page();
  case 4: login_page();
  case 3: delete_page();
  default: unknown_form_page();
  }
}
