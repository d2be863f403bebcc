// The owner's defences of a public board. Every rule judges the post as the board would show it:
// after the conversion to Shift_JIS, with each character reference that is shown as its
// character read as that character, on character boundaries, ASCII letters folded.
#include "pages/post_rules.h"

#include <cstdio>
#include <cstring>

#include "base/helpers.h"
#include "base/html.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/inifile.h"
#include "input/forms.h"
#include "pages/message_line.h"
#include "pages/shown_text.h"

namespace {

shown_text shown_name;
shown_text shown_email;
shown_text shown_homepage;
shown_text shown_body;
char denied_word[SHOWN_BUF]; // holds_denied_word: the word of the deny setting being looked for
origin_buf origin_host;      // recorded_origin: the server's values, bounded
origin_buf origin_addr;

void make_shown(shown_text &s, const char *field) {
  make_shown(s, field, field != nullptr ? strlen(field) : 0, POSTED_FOR_RULES);
}

size_t char_len(const shown_text &s, size_t k) { return shown_char_len(s, k); }

bool at(const shown_text &s, size_t k, const char *word, size_t n) {
  return k + n <= s.len && memcmp(s.text + k, word, n) == 0;
}

// ---- links_max ------------------------------------------------------------------------------

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '@' || c == '/' || c == '-' || c == '_';
}

int count_links(const shown_text &s) {
  int links = 0;
  bool after_word = false; // the character before is one that "www." may not follow
  for (size_t k = 0; k < s.len;) {
    // Every address that a reader sees: a scheme in any case, and "www." but right after a
    // letter, a dot, "@" or "/", where it is inside a word, an e-mail address or a linked
    // address, and not an address of its own.
    if (starts_link(s.text + k, {/*any_case=*/true, /*www=*/!after_word})) {
      links++;
      // The body cuts a link after LINK_TEXT_MAX bytes as posted and looks for the next address
      // right after it: an address padded to that length must not hide the one that follows.
      const size_t start = s.from[k];
      while (k < s.len && is_link_byte(static_cast<unsigned char>(s.text[k])) && s.from[k] - start < LINK_TEXT_MAX) k++;
      after_word = true;
      continue;
    }
    const size_t n = char_len(s, k);
    after_word = n == 1 && is_word_byte(static_cast<unsigned char>(s.text[k]));
    k += n;
  }
  return links;
}

bool too_many_links() {
  return count_links(shown_name) + count_links(shown_body) + count_links(shown_homepage) > bbs_links_max;
}

// ---- need_japanese --------------------------------------------------------------------------

bool is_kana(const shown_text &s, size_t k, size_t n) {
  const auto a = static_cast<unsigned char>(s.text[k]);
  if (n == 1) return a >= 0xA6 && a <= 0xDD;
  const auto b = static_cast<unsigned char>(s.text[k + 1]);
  return (a == 0x82 && b >= 0x9F && b <= 0xF1) || (a == 0x83 && b >= 0x40 && b <= 0x96);
}

// True when the bytes are also well-formed UTF-8 holding a byte above 0x7F. Posted UTF-8 read as
// Shift_JIS shows its Cyrillic and CJK bytes as half-width katakana and kanji, and now and then
// as a kana; Japanese in Shift_JIS is almost never well-formed UTF-8.
bool reads_as_utf8(const shown_text &s) {
  bool high = false;
  for (size_t k = 0; k < s.len;) {
    const auto c = static_cast<unsigned char>(s.text[k]);
    size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF)
      n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 4;
    else if (c >= 0x80)
      return false;
    if (k + n > s.len) return false;
    for (size_t j = 1; j < n; j++)
      if ((static_cast<unsigned char>(s.text[k + j]) & 0xC0) != 0x80) return false;
    high = high || n > 1;
    k += n;
  }
  return high;
}

bool holds_no_japanese() {
  if (reads_as_utf8(shown_body)) return true;
  for (size_t k = 0; k < shown_body.len;) {
    const size_t n = char_len(shown_body, k);
    if (is_kana(shown_body, k, n)) return false;
    k += n;
  }
  return true;
}

// ---- deny -----------------------------------------------------------------------------------

bool holds(const shown_text &s, const char *word, size_t n) {
  for (size_t k = 0; k < s.len; k += char_len(s, k))
    if (at(s, k, word, n)) return true;
  return false;
}

bool holds_denied_word() {
  char *const word = denied_word;
  for (const char *p = bbs_deny; *p != '\0';) {
    while (*p == ' ') p++;
    size_t n = 0;
    // Letters are folded as in the shown text: a double-byte character is kept whole, since its
    // second byte may look like a capital (katakana KA is 83 4A).
    for (bool second = false; p[n] != ' ' && p[n] != '\0' && n + 1 < sizeof denied_word; n++) {
      const auto c = static_cast<unsigned char>(p[n]);
      word[n] = static_cast<char>(second ? c : ascii_lower(c));
      second = !second && sjis_lead_byte(c);
    }
    if (n > 0 && (holds(shown_name, word, n) || holds(shown_email, word, n) || holds(shown_homepage, word, n) ||
                  holds(shown_body, word, n)))
      return true;
    p += n;
  }
  return false;
}

// ---- empty ----------------------------------------------------------------------------------

bool body_is_blank() {
  for (size_t k = 0; k < shown_body.len;) {
    const size_t n = char_len(shown_body, k);
    const char *c = shown_body.text + k;
    const bool blank = n == 1 ? (*c == ' ' || *c == '\r' || *c == '\n') : memcmp(c, T_ZSPACE, 2) == 0;
    if (!blank) return false;
    k += n;
  }
  return true;
}

// ---- the newest message lines: repeat and interval ------------------------------------------

// A part of the new message line as the board will store it, to be looked for in stored lines.
struct line_part {
  char text[SHOWN_BUF * 2];
  bool whole = false; // false when it did not fit, and so matches nothing
};

line_part name_part;
line_part body_part;

template <typename Write> void make_part(line_part &part, Write write) {
  part.whole = false;
  FILE *f = fmemopen(part.text, sizeof part.text, "w");
  if (f == nullptr) return;
  setbuf(f, nullptr);
  write(f);
  const long n = ftell(f);
  fclose(f);
  part.whole = n >= 0 && static_cast<size_t>(n) + 1 < sizeof part.text;
  if (part.whole) part.text[n] = '\0';
}

// Calls visit with each message line after the marker, newest first, until it returns false:
// comments and empty lines are passed over, and any other line ends the messages.
template <typename Visit> void newest_messages(int count, Visit visit) {
  for (int m = bbs_message_startline + 1; m < count; m++) {
    const char *line = inifile_lines[m];
    if (line[0] == '\0' || line[0] == ';') continue;
    if (line[0] != '*' || !visit(line)) return;
  }
}

bool repeats_a_message(int count) {
  make_part(name_part, [](FILE *f) { write_name_cell(f, bbs_env_name); });
  make_part(body_part, [](FILE *f) { write_body_table(f, bbs_env_message); });
  if (!name_part.whole || !body_part.whole) return false;
  int left = bbs_repeat;
  bool found = false;
  newest_messages(count, [&](const char *line) {
    if (left-- <= 0) return false;
    found = strstr(line, name_part.text) != nullptr && strstr(line, body_part.text) != nullptr;
    return !found;
  });
  return found;
}

// The origin that a stored message line records, as its start and length; false without one.
bool stored_origin(const char *line, const char **start, size_t *len) {
  const char *open = nullptr;
  for (const char *p = strstr(line, ORIGIN_OPEN); p != nullptr; p = strstr(p + 1, ORIGIN_OPEN)) open = p;
  if (open == nullptr) return false;
  *start = open + strlen(ORIGIN_OPEN);
  const char *agent = strstr(*start, AGENT_SEPARATOR);
  const char *close = strstr(*start, ORIGIN_CLOSE);
  const char *end = agent != nullptr && (close == nullptr || agent < close) ? agent : close;
  if (end == nullptr) return false;
  *len = static_cast<size_t>(end - *start);
  return true;
}

// When the stored line was posted, as the last second of the minute its date stamp names.
bool posted_at(const char *line, time_t *when) {
  const char *open = strstr(line, STAMP_OPEN);
  if (open == nullptr) return false;
  time_t minute = 0;
  if (!read_date_stamp(open + strlen(STAMP_OPEN), &minute)) return false;
  *when = minute + 59;
  return true;
}

bool posted_too_soon(int count, time_t now, const origin_at &origin_of) {
  bool found = false;
  newest_messages(count, [&](const char *line) {
    time_t when = 0;
    // A stamp of a minute yet to come (the clock was put back since, or the board came from a
    // server whose clock ran ahead) tells nothing of when its poster posted: the line is passed
    // over, or it would hold off its origin (under origin=none everybody) until that minute.
    if (!posted_at(line, &when) || when - 59 > now || now - when >= bbs_interval) return true;
    const char *start = nullptr;
    size_t len = 0;
    // Without origins on the lines, every poster is one. A line of another day holds that day's ID.
    const char *origin = bbs_origin == ORIGIN_NONE ? "" : origin_of(when - 59);
    found = bbs_origin == ORIGIN_NONE ||
            (stored_origin(line, &start, &len) && len == strlen(origin) && memcmp(start, origin, len) == 0);
    return !found;
  });
  return found;
}

const post_rule RULE_LINKS = {"links_max", T_RULE_LINKS};
const post_rule RULE_JAPANESE = {"need_japanese", T_RULE_JAPANESE};
const post_rule RULE_DENY = {"deny", T_RULE_DENY};
const post_rule RULE_EMPTY = {"empty", T_RULE_EMPTY};
const post_rule RULE_REPEAT = {"repeat", T_RULE_REPEAT};
const post_rule RULE_INTERVAL = {"interval", T_RULE_INTERVAL};

} // namespace

const char *bounded_origin(const char *value, origin_buf &buf) {
  if (value == nullptr) return nullptr;
  snprintf(buf, sizeof buf, "%s", value);
  return &buf[0];
}

void recorded_origin(const char *remote_host, const char *remote_addr, const char *origin_id, char *buf, size_t size) {
  buf[0] = '\0';
  const char *host = bounded_origin(remote_host, origin_host);
  const char *addr = bounded_origin(remote_addr, origin_addr);
  FILE *f = fmemopen(buf, size, "w");
  if (f == nullptr) return;
  write_origin(f, host, addr, origin_id);
  fclose(f);
}

const post_rule *broken_rule(int count, time_t now, const origin_at &origin) {
  // Each rule is judged only while its setting is on, by the settings table's own rule.
  const bool links = setting_on(setting_row("links_max"));
  const bool japanese = setting_on(setting_row("need_japanese"));
  const bool deny = setting_on(setting_row("deny"));
  const bool interval = setting_on(setting_row("interval"));
  const bool repeat = setting_on(setting_row("repeat"));
  const bool empty = setting_on(setting_row("empty"));
  if (!links && !japanese && !deny && !interval && !repeat && !empty) return nullptr;
  make_shown(shown_name, bbs_env_name);
  make_shown(shown_email, bbs_env_email);
  // The message line shows no home page shorter than 8 bytes (write_homepage): the form's field
  // starts as "http://", and left so it names no address and holds no word.
  const char *homepage = bbs_env_homepage != nullptr && strlen(bbs_env_homepage) >= 8 ? bbs_env_homepage : nullptr;
  make_shown(shown_homepage, homepage);
  make_shown(shown_body, bbs_env_message);
  if (empty && body_is_blank()) return &RULE_EMPTY;
  if (links && too_many_links()) return &RULE_LINKS;
  if (deny && holds_denied_word()) return &RULE_DENY;
  if (japanese && holds_no_japanese()) return &RULE_JAPANESE;
  if (repeat && repeats_a_message(count)) return &RULE_REPEAT;
  if (interval && posted_too_soon(count, now, origin)) return &RULE_INTERVAL;
  return nullptr;
}
