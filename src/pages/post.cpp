// Posting a message: the new message line goes right after the marker line, the oldest messages
// beyond the board's limit go, and the visitor is sent back to the board page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/fragments.h"
#include "base/response.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/limits.h"
#include "board/origin.h"
#include "board/origin_id.h"
#include "input/forms.h"
#include "pages/message_line.h"
#include "pages/pages.h"
#include "pages/post_rules.h"

namespace {

constexpr int POST_MAX = 6000;    // the fields of one post, the home page counted twice
constexpr int MESSAGES_EXTRA = 5; // posting keeps this many messages beyond "max="

size_t len_or_zero(const char *s) { return s != nullptr ? strlen(s) : 0; }

// Why a post is not stored, before anything of the board is written: null when it may be.
const char *post_refusal() {
  if (bbs_env_name == nullptr && bbs_env_email == nullptr && bbs_env_homepage == nullptr &&
      bbs_env_message == nullptr) {
    // A body too long to be read at all leaves every field absent: that post was too long.
    const char *length = req.content_length;
    return length != nullptr && atol(length) > BODY_MAX ? T_POST_TOO_LONG : T_POST_NOTHING;
  }
  const size_t f = len_or_zero(bbs_env_name) + len_or_zero(bbs_env_email) + 2 * len_or_zero(bbs_env_homepage) +
                   len_or_zero(bbs_env_message);
  return f <= POST_MAX ? nullptr : T_POST_TOO_LONG;
}

// A post's answer after its head: a body in one colour with a word in large letters, the reason
// when the post was not stored, and the credits.
void post_answer(const char *bgcolor, const char *word, const char *reason) {
  notice_body_open(bgcolor);
  fprintf(req.out, "<P><FONT COLOR=\"#0000DF\" SIZE=\"+3\"><STRONG>%s</STRONG></FONT></P>\n", word);
  if (reason != nullptr) fprintf(req.out, "<P>%s</P>\n", reason);
  credits_plain();
  page_end();
}

[[noreturn]] void post_rejected_page(const char *reason) {
  post_answer(FAILURE_COLOUR, "?", reason);
  bbs_exit();
}

void posted_page() {
  refresh_redirect();
  post_answer("FFFF7F", T_POSTED, nullptr);
}

void write_line(FILE *out, const char *line) {
  fputs(line, out);
  putc('\n', out);
}

// The server's values for the new message line, bounded.
origin_buf origin_host;
origin_buf origin_addr;
origin_buf origin_agent;

// The poster's ID of the day on a board with origin=id, from the board's key; or no ID, when the
// site has no secret to make one with: then the line shows nothing of its poster.
struct poster_ids {
  bool keyed = false;
  origin_id_key key{};
  char today[ORIGIN_ID_BUF] = {};
  ~poster_ids() { origin_id_forget(&key); }
};

const char *id_on(poster_ids &ids, time_t t, char *buf) {
  if (!ids.keyed) return nullptr;
  origin_id(ids.key, japan_day(t), request_origin(), buf);
  return buf;
}

void write_new_message(FILE *out, const char *date_stamp, const char *id) {
  message_fields f{};
  f.name = bbs_env_name;
  f.email = bbs_env_email;
  f.homepage = bbs_env_homepage;
  f.message = bbs_env_message;
  f.date_stamp = date_stamp;
  f.program_name = program_name();
  // The owner may keep the poster's browser, or the origin too, off the board's pages, or show
  // the poster's ID of the day instead.
  if (bbs_origin == ORIGIN_ID) {
    f.origin_id = id;
  } else if (bbs_origin != ORIGIN_NONE) {
    f.remote_host = bounded_origin(request_origin_host(), origin_host);
    f.remote_addr = bounded_origin(request_origin(), origin_addr);
  }
  if (bbs_origin == ORIGIN_FULL) f.user_agent = bounded_origin(req.http_user_agent, origin_agent);
  write_message_line(out, f);
}

// The lines after the marker, in order: the split lines, then the lines of an unsplit rest split
// here (a board of more than 5000 lines), and whether the last of them is followed by bytes
// that were not split (past a NUL byte, or past the bytes that are read).
struct older_lines {
  static constexpr int REST_MAX = NOTES_MAX + 1; // a rest of one-byte lines at most
  int first = 0;                                 // the first split line after the marker
  int split = 0;                                 // split lines that are whole lines
  int rest = 0;                                  // lines split here from the unsplit rest
  bool raw_after = false;                        // bytes from the split length on follow the last line

  int size() const { return split - first + rest; }
  const char *at(int k) const;
};

char *rest_lines[older_lines::REST_MAX]; // touched only by boards of more than 5000 lines

const char *older_lines::at(int k) const {
  return k < split - first ? inifile_lines[first + k] : rest_lines[k - (split - first)];
}

older_lines lines_after(int marker, int count, int nread, int len) {
  older_lines o;
  o.first = marker + 1;
  const bool unsplit = count >= LINES_MAX && req.lines_unsplit;
  o.raw_after = len < nread || req.notes_truncated;
  o.split = unsplit || o.raw_after ? count - 1 : count;
  if (o.split < o.first) o.split = o.first;
  if (unsplit) {
    for (char *line = inifile_lines[count - 1]; line != nullptr && o.rest < older_lines::REST_MAX;) {
      rest_lines[o.rest++] = line;
      line = split_next_line(line);
    }
  } else if (o.raw_after) {
    if (o.first <= count - 1)
      rest_lines[o.rest++] = inifile_lines[count - 1]; // the line that a NUL or the read limit cuts
  }
  return o;
}

// Writes the older lines after the new message: the leading run of messages (message lines,
// comments and empty lines) keeps at most max + 5 messages in all, the new one counted, and
// gives up its oldest messages as far as the board needs room to stay within the bytes that
// are ever read; everything after the run is always kept, byte for byte.
void copy_older_lines(FILE *out, const older_lines &o, int len) {
  const int n = o.size();
  // The last line has no LF of its own: it ends the board, or the bytes not split follow it.
  auto line_bytes = [&](int k) { return strlen(o.at(k)) + (k == n - 1 ? 0 : 1); };
  int run_end = 0;
  while (run_end < n) {
    const char first = o.at(run_end)[0];
    if (first != '\0' && first != ';' && first != '*') break;
    run_end++;
  }
  size_t fixed = board_out_size();
  for (int k = 0; k < run_end; k++)
    if (o.at(k)[0] != '*') fixed += line_bytes(k);
  for (int k = run_end; k < n; k++) fixed += line_bytes(k);
  const long long size = o.raw_after ? board_in_size() : -1;
  if (size > len) fixed += static_cast<size_t>(size - len);

  int kept = 1;
  bool dropping = false;
  size_t used = fixed;
  for (int k = 0; k < n; k++) {
    const char *text = o.at(k);
    if (k < run_end && text[0] == '*') {
      if (!dropping && (++kept > bbs_message_max + MESSAGES_EXTRA || used + line_bytes(k) > NOTES_MAX))
        dropping = true; // this message and every older one go
      if (dropping) continue;
      used += line_bytes(k);
    }
    fputs(text, out);
    if (k != n - 1) putc('\n', out);
  }
  if (o.raw_after) board_copy_rest(len);
}

// A board without a marker line gets one right after its first line, which is where the board
// page starts its list when there is no marker: the board shows what it showed before, with the
// new message on top, and every old line is kept, with the bytes past a NUL or the read limit.
void insert_with_new_marker(FILE *out, int count, int nread, int len, const char *date_stamp, const char *id) {
  if (count > 1 || inifile_lines[0][0] != '\0') write_line(out, inifile_lines[0]);
  fputs(BBS_MARKER "\n", out);
  write_new_message(out, date_stamp, id);
  for (int k = 1; k < count; k++) {
    fputs(inifile_lines[k], out);
    if (k != count - 1) putc('\n', out);
  }
  if (len < nread || req.notes_truncated) board_copy_rest(len);
}

char rule_origin[ORIGIN_BUF]; // apply_post_rules: the origin as the new line records it
char rule_id[ORIGIN_ID_BUF];  // and the ID of the day it was asked for

// The owner's rules for a public board, judged on the board as loaded under the rewrite's lock, so
// that of two posts at once only one can pass a rule on the newest messages. A refused post
// changes nothing; the log names the rule and the origin, never the post's text.
void apply_post_rules(const split_board &b, time_t now, poster_ids &ids) {
  const auto recorded = [](const char *id) {
    recorded_origin(request_origin_host(), request_origin(), id, rule_origin, sizeof rule_origin);
    return static_cast<const char *>(rule_origin);
  };
  // On a board with origin=id a line records the ID of its day; without a secret, nothing.
  const bool by_id = bbs_origin == ORIGIN_ID;
  const auto origin_at_time = [&](time_t t) { return by_id && !ids.keyed ? "" : recorded(id_on(ids, t, rule_id)); };
  const post_rule *rule = broken_rule(b.count, now, origin_at_time);
  if (rule == nullptr) return;
  board_abort();
  const char *origin = by_id && ids.keyed ? recorded(id_on(ids, now, rule_id)) : recorded(nullptr);
  fprintf(req.err, "bbs.cgi: %s: post refused by %s= from %s\n", board_path(), rule->key, origin);
  post_rejected_page(rule->reason);
}

} // namespace

void post_page() {
  const time_t now = time(nullptr);
  char date_stamp[DATE_STAMP_BUF];
  make_date_stamp(now, date_stamp, sizeof date_stamp);

  int nread = 0;
  const board_status st = board_begin(board_path(), &nread);
  if (st == BOARD_MISSING) open_failure_page(); // a named board that its owner never set up
  if (st == BOARD_BUSY) board_busy_page();
  if (st != BOARD_OK) {
    board_abort();
    failure_page(T_WRITE_FAILED);
  }

  if (bbs_env_cookie != nullptr && strcmp(bbs_env_cookie, "haveit") == 0 && cookie[0] != '\0')
    response_set_cookie(cookie, request_https());
  page_head(BBS_TITLE);

  const char *refusal = post_refusal();
  if (refusal != nullptr) {
    board_abort();
    post_rejected_page(refusal);
  }
  const split_board b = split_loaded(nread);
  get_bbs_settings(b.count, -1);
  if (bbs_message_max < 0 || bbs_message_max > MESSAGE_MAX_LIMIT) {
    board_abort();
    failure_body(T_FILE_SIZE_ERROR);
  }
  poster_ids ids;
  if (bbs_origin == ORIGIN_ID) {
    ids.keyed = origin_id_key_of(board_path(), &ids.key);
    if (!ids.keyed)
      fprintf(req.err,
              "bbs.cgi: %s: origin=id, but the site has no secret for IDs (its %s file cannot be made or "
              "written): the post shows no origin\n",
              board_path(), LIMITS_FILE);
  }
  apply_post_rules(b, now, ids);
  const char *id = id_on(ids, now, ids.today);

  FILE *out = board_out();
  const int marker = bbs_message_startline;
  if (marker < 0) {
    insert_with_new_marker(out, b.count, nread, b.len, date_stamp, id);
  } else {
    for (int k = 0; k <= marker; k++) write_line(out, inifile_lines[k]);
    write_new_message(out, date_stamp, id);
    // The new message must fit with what comes before it; older messages make room for it.
    if (board_out_size() > static_cast<size_t>(NOTES_MAX)) {
      board_abort();
      post_rejected_page(T_POST_NO_ROOM);
    }
    copy_older_lines(out, lines_after(marker, b.count, nread, b.len), b.len);
  }
  if (board_commit() != BOARD_OK) board_unchanged_body();
  posted_page();
}
