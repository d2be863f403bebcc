// Posting a message: the new message line goes right after the marker line, the oldest messages
// beyond the board's limit go, and the visitor is sent back to the board page.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/fragments.h"
#include "base/io.h"
#include "base/response.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/archive.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/limits.h"
#include "board/numbers.h"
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

void write_new_message(FILE *out, const char *date_stamp, const char *id, long long number) {
  message_fields f{};
  f.number = number;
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

// The lines that the post writes itself, before the marker, and that no other place of the board
// may hold as well (a later line of a key reads over an earlier one): the counter and the record
// of the archive.
bool is_record_line(const char *line) { return is_number_line(line) || is_archive_record_line(line); }

// The leading run of the older lines (message lines, comments and empty lines) and what of it a
// post keeps: the run keeps at most keep messages in all, the new one counted, and gives up its
// oldest messages as far as the board needs room to stay within the bytes that are ever read;
// everything after the run is always kept, byte for byte. head is the size of what comes before
// the older lines.
struct older_plan {
  int run_end = 0;   // the first older line after the run
  int drop_from = 0; // the first message that goes: it and every older message of the run
  int n = 0;         // older lines
};

size_t older_line_bytes(const older_lines &o, int k) { return strlen(o.at(k)) + (k == o.size() - 1 ? 0 : 1); }

older_plan plan_older_lines(const older_lines &o, int len, size_t head, int keep) {
  older_plan p;
  p.n = o.size();
  while (p.run_end < p.n) {
    const char first = o.at(p.run_end)[0];
    if (first != '\0' && first != ';' && first != '*') break;
    p.run_end++;
  }
  size_t fixed = head;
  for (int k = 0; k < p.run_end; k++)
    if (o.at(k)[0] != '*') fixed += older_line_bytes(o, k);
  for (int k = p.run_end; k < p.n; k++)
    if (!is_record_line(o.at(k))) fixed += older_line_bytes(o, k);
  const long long size = o.raw_after ? board_in_size() : -1;
  if (size > len) fixed += static_cast<size_t>(size - len);
  int kept = 1;
  size_t used = fixed;
  p.drop_from = p.run_end;
  for (int k = 0; k < p.run_end; k++) {
    if (o.at(k)[0] != '*') continue;
    if (++kept > keep || used + older_line_bytes(o, k) > NOTES_MAX) {
      p.drop_from = k;
      break;
    }
    used += older_line_bytes(o, k);
  }
  return p;
}

// Writes the older lines after the new message as planned.
void copy_older_lines(FILE *out, const older_lines &o, const older_plan &p, int len) {
  for (int k = 0; k < p.n; k++) {
    const char *text = o.at(k);
    if (k < p.run_end ? k >= p.drop_from && text[0] == '*' : is_record_line(text)) continue;
    fputs(text, out);
    if (k != p.n - 1) putc('\n', out);
  }
  if (o.raw_after) board_copy_rest(len);
}

// The messages that a plan takes off the board, OLDEST FIRST, as they go into the archive: with
// the poster's origin emptied when the board says so.
std::vector<std::string> leaving_lines(const older_lines &o, const older_plan &p) {
  std::vector<std::string> lines;
  for (int k = p.run_end - 1; k >= p.drop_from; k--) {
    std::string line = o.at(k);
    if (line[0] != '*') continue;
    const size_t open = line.rfind(ORIGIN_OPEN);
    const size_t close = open != std::string::npos ? line.find(ORIGIN_CLOSE, open) : std::string::npos;
    if (bbs_archive_strip && close != std::string::npos)
      line.erase(open + strlen(ORIGIN_OPEN), close - open - strlen(ORIGIN_OPEN));
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<archive_line> with_months(const std::vector<std::string> &lines) {
  std::vector<archive_line> out;
  for (const std::string &line : lines) {
    archive_line a{line.c_str(), 0, 0};
    if (!line_month(line.c_str(), &a.year, &a.month)) a.year = 0;
    out.push_back(a);
  }
  return out;
}

// Room that the record of the archive may take beyond what it takes now, for a plan: a part's
// entry ("YYYY-MM:BYTES:MESSAGES ") for each month that the leaving lines may start, and digits
// that the counts of the newest part may gain.
size_t record_room(const std::vector<archive_line> &lines) {
  constexpr size_t ENTRY = 48;
  size_t room = ENTRY;
  int last = -1;
  for (const archive_line &a : lines) {
    const int key = a.year * 12 + a.month;
    if (a.year > 0 && key != last) room += ENTRY;
    last = key;
  }
  return room;
}

// A board without a marker line gets one right after its first line, which is where the board
// page starts its list when there is no marker: the board shows what it showed before, with the
// new message on top, and every old line is kept, with the bytes past a NUL or the read limit.
void insert_with_new_marker(FILE *out, int count, int nread, int len, const char *date_stamp, const char *id,
                            long long number) {
  if (count > 1 || inifile_lines[0][0] != '\0') write_line(out, inifile_lines[0]);
  fprintf(out, "number=%lld\n", number + 1);
  fputs(BBS_MARKER "\n", out);
  write_new_message(out, date_stamp, id, number);
  for (int k = 1; k < count; k++) {
    if (is_number_line(inifile_lines[k])) continue;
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

// The number the new message takes: the board's counter, but never one that a message on the
// board already has (a board restored from a backup, or edited by hand, may hold a counter
// behind its messages; bbsctl check says so).
long long post_number(int count) {
  long long next = board_next_number(count);
  for (int k = 0; k < count; k++) {
    const long long n = message_number(inifile_lines[k]);
    if (n >= next) next = n + 1;
  }
  return next;
}

// What write puts out, as text: the lines that the post measures before it writes them. Without
// the memory for them the post changes nothing.
template <class F> std::string written(F write) {
  std::string s;
  FILE *text = string_stream(s);
  if (text == nullptr) {
    board_abort();
    board_unchanged_body();
  }
  write(text);
  fclose(text);
  return s;
}

// The head of the board up to its marker line, the counter and the archive's record before the
// marker, the new message, and the older lines as planned; the messages that leave the board go
// to the archive first, where the board keeps one; removed gets the parts that the archive's
// bound takes out of its record, to be unlinked once the board is committed.
void write_with_marker(FILE *out, const split_board &b, int nread, time_t now, const char *date_stamp, const char *id,
                       long long number, std::vector<archive_part> &removed) {
  const int marker = bbs_message_startline;
  std::string head;
  for (int k = 0; k < marker; k++) {
    if (is_record_line(inifile_lines[k])) continue;
    head += inifile_lines[k];
    head += '\n';
  }
  head += "number=" + std::to_string(number + 1) + "\n";
  std::vector<archive_part> parts = archive_parts_loaded(b.count);
  const std::string fresh = written([&](FILE *line) {
    write_line(line, inifile_lines[marker]);
    write_new_message(line, date_stamp, id, number);
  });
  // The new message must fit with what comes before it; older messages make room for it.
  const std::string record = written([&](FILE *r) { archive_write_record(r, parts); });
  if (head.size() + record.size() + fresh.size() > static_cast<size_t>(NOTES_MAX)) {
    board_abort();
    post_rejected_page(T_POST_NO_ROOM);
  }
  const older_lines o = lines_after(marker, b.count, nread, b.len);
  // With an archive, a post that has to move messages moves every one beyond max= at once, so
  // that the sync of the archive comes once in six posts (the five beyond max= are never shown).
  const int keep = bbs_message_max + MESSAGES_EXTRA;
  older_plan plan = plan_older_lines(o, b.len, head.size() + record.size() + fresh.size(), keep);
  std::vector<std::string> leaving;
  if (bbs_archive && plan.drop_from < plan.run_end) {
    // The record grows with the parts that the lines start: plan again with room for it, until
    // the lines that go no longer change.
    for (int round = 0; round < 8; round++) {
      leaving = leaving_lines(o, plan);
      const size_t room = record.size() + record_room(with_months(leaving));
      const older_plan again = plan_older_lines(o, b.len, head.size() + room + fresh.size(), bbs_message_max);
      if (again.drop_from == plan.drop_from && round > 0) break;
      plan = again;
    }
    leaving = leaving_lines(o, plan);
    int year = 0;
    int month = 0;
    japan_month(now, &year, &month);
    const long long bound = static_cast<long long>(bbs_archive_mb) << 20;
    if (!archive_append(with_months(leaving), year, month, bound, parts, removed)) {
      board_abort();
      board_unchanged_body();
    }
  }
  fputs(head.c_str(), out);
  archive_write_record(out, parts);
  fputs(fresh.c_str(), out);
  copy_older_lines(out, o, plan, b.len);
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

  const long long number = post_number(b.count);
  std::vector<archive_part> removed;
  FILE *out = board_out();
  const int marker = bbs_message_startline;
  if (marker < 0) {
    insert_with_new_marker(out, b.count, nread, b.len, date_stamp, id, number);
  } else {
    write_with_marker(out, b, nread, now, date_stamp, id, number, removed);
  }
  if (board_commit() != BOARD_OK) board_unchanged_body();
  archive_remove(board_path(), removed);
  posted_page();
}
