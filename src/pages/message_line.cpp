// The message line writer: the stored HTML of one message, its body with automatic links, and its date stamp.
#include "pages/message_line.h"

#include <cstring>
#include <limits>

#include "base/helpers.h"
#include "base/html.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/numbers.h"
#include "kanji/kconv.h"

namespace {

constexpr time_t JAPAN_OFFSET = 9 * 60 * 60; // messages are dated in Japan time, UTC+9

char link_text[LINK_TEXT_MAX + 1]; // write_message_body: the text of the link being written

// The bytes that may start an e-mail address run in the body.
bool is_address_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '~' || c == '-';
}

// The bytes that an e-mail address run may hold.
bool is_address_byte(unsigned char c) { return is_address_start(c) || c == '.' || c == '@'; }

// A link's text, in the address and as the text shown: every "&" as "&amp;", so that neither
// reads a character reference into it.
void write_link_text(FILE *out, const char *text) {
  for (const char *p = text; *p != '\0'; p++) {
    if (*p == '&') {
      fputs("&amp;", out);
    } else {
      putc(*p, out);
    }
  }
}

// A new message line's links are the poster's: search engines are told not to count them as
// the board's (nofollow) and that visitors wrote them (ugc).
#define POSTED_REL " REL=\"nofollow ugc\""

void write_link(FILE *out, const char *before, const char *text) {
  fputs("<A HREF=\"", out);
  fputs(before, out);
  write_link_text(out, text);
  fputs("\"" POSTED_REL ">", out);
  write_link_text(out, text);
  fputs("</A>", out);
}

// Stored lines are written unchanged; an absent value writes nothing rather than crashing the post.
void raw_or_empty(FILE *out, const char *text) {
  if (text != nullptr) html_raw(out, text);
}

// A home page becomes a link only when it is a web address: a visitor could otherwise post
// "javascript:" or "data:" as a home page and every reader who clicks it would run that visitor's script
// on the board's pages. Such a home page is still shown, as text.
void write_homepage(FILE *out, const char *homepage) {
  if (homepage == nullptr || strlen(homepage) < 8) return; // leaves out the form's unchanged "http://"
  if (m_strncmpi(homepage, "http://", 7) == 0 || m_strncmpi(homepage, "https://", 8) == 0) {
    html_raw(out, T_HOMEPAGE_WORD ": <A HREF=\"");
    html_field(out, homepage);
    html_raw(out, "\"" POSTED_REL ">");
    html_field(out, homepage);
    html_raw(out, "</A>");
  } else {
    html_raw(out, T_HOMEPAGE_WORD ": ");
    html_field(out, homepage);
  }
}

// Whether the text at p starts with the n bytes of a small-letter prefix, as a link of that
// kind matches it.
bool prefix_at(const char *p, const char *prefix, int n, link_start kind) {
  return (kind.any_case ? m_strncmpi(p, prefix, n) : strncmp(p, prefix, static_cast<size_t>(n))) == 0;
}

} // namespace

bool starts_link(const char *p, link_start kind) {
  // Asked at every byte of a body, so the first letter is looked at before any whole scheme.
  const auto first = static_cast<unsigned char>(p[0]);
  switch (kind.any_case ? ascii_lower(first) : first) {
  case 'h': return prefix_at(p, "http://", 7, kind) || prefix_at(p, "https://", 8, kind);
  case 'f': return prefix_at(p, "ftp://", 6, kind) || prefix_at(p, "file://", 7, kind);
  case 't': return prefix_at(p, "telnet://", 9, kind);
  case 'g': return prefix_at(p, "gopher://", 9, kind);
  case 'w': return kind.www && prefix_at(p, "www.", 4, kind);
  default: return false;
  }
}

void write_message_body(FILE *out, const char *message) {
  const auto *m = reinterpret_cast<const unsigned char *>(message);
  size_t i = 0;
  size_t scan_end = 0; // an address run already scanned is not scanned again from inside
  while (m[i] != '\0') {
    const unsigned char c = m[i];
    if (c == '\r' || c == '\n') {
      html_raw(out, "<BR>");
      i++;
      if ((m[i] == '\r' || m[i] == '\n') && m[i] != c) i++;
      continue;
    }
    // The second byte of a double-byte character may look like a letter; it never starts a link.
    if (i > 0 && isHitotsunoKanji(m[i - 1], c) != 0) {
      putc(c, out);
      i++;
      continue;
    }
    if (starts_link(message + i, LINKED_BY_BODY)) {
      size_t n = 0;
      while (n < LINK_TEXT_MAX && is_link_byte(m[i + n])) {
        link_text[n] = static_cast<char>(m[i + n]);
        n++;
      }
      link_text[n] = '\0';
      write_link(out, "", link_text);
      i += n;
      continue;
    }
    // A character reference that a browser wrote for a character Shift_JIS cannot hold is
    // written as it came, so that the character shows as typed; any other "&" is escaped.
    const size_t ref = c == '&' ? char_ref_length(message + i) : 0;
    if (ref > 0) {
      fwrite(message + i, 1, ref, out);
      i += ref;
      continue;
    }
    if (i < scan_end || !is_address_start(c)) {
      html_char(out, c);
      i++;
      continue;
    }
    // An e-mail address: a run of address bytes holding one '@'; a second '@' ends it, "@@" spoils it.
    size_t n = 0;
    int at_state = 0; // 0 no '@' taken, 1 one '@' taken, 2 "@@" met
    while (n < LINK_TEXT_MAX) {
      const unsigned char x = m[i + n];
      if (x == '@') {
        if (at_state == 1) {
          if (m[i + n - 1] == '@') at_state = 2;
          break;
        }
        at_state = 1;
      }
      if (!is_address_byte(x)) break;
      link_text[n] = static_cast<char>(x);
      n++;
    }
    link_text[n] = '\0';
    scan_end = i + n;
    if (at_state != 1 || n < 3) {
      putc(c, out);
      i++;
      continue;
    }
    write_link(out, "mailto:", link_text);
    i += n;
  }
}

void write_name_cell(FILE *out, const char *name) {
  html_raw(out, "<TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#E8FFEE\"><FONT SIZE=\"+1\">");
  if (name != nullptr) html_text(out, name);
  html_raw(out, T_ZSPACE " </FONT></TD>");
}

void write_body_table(FILE *out, const char *message) {
  html_raw(out, "<TABLE BORDER=\"0\" CELLPADDING=\"6\" CELLSPACING=\"0\" WIDTH=\"99%\" BGCOLOR=\"#FFFFFF\"><TR><TD>");
  if (message != nullptr) write_message_body(out, message);
  html_raw(out, "<BR></TD></TR></TABLE>");
}

void write_origin(FILE *out, const char *remote_host, const char *remote_addr, const char *origin_id) {
  if (origin_id != nullptr) {
    html_raw(out, ORIGIN_ID_LABEL);
    html_raw(out, origin_id); // base64 of a MAC: letters, digits, '-' and '_' only
  } else if (remote_host != nullptr) {
    html_field(out, remote_host);
  } else {
    raw_or_empty(out, remote_addr); // the web server's own value, an address
  }
}

void write_message_line(FILE *out, const message_fields &f) {
  char prefix[NUMBER_PREFIX_BUF];
  html_raw(out, f.number > 0 ? number_prefix(f.number, prefix) : "*");
  html_raw(out, "<TD BGCOLOR=\"#778EFF\" NOWRAP WIDTH=\"100%\"><FONT COLOR=\"#FFFFFF\">" STAMP_OPEN);
  raw_or_empty(out, f.date_stamp);
  html_raw(out, STAMP_CLOSE "</FONT></TD></TR><TR>");

  write_name_cell(out, f.name);

  html_raw(out, "<TR><TD VALIGN=\"top\" NOWRAP BGCOLOR=\"#C1FFD2\"><FONT SIZE=\"-1\">" T_EMAIL " ");
  // A post without an address gets no link that would open an empty mail.
  if (f.email != nullptr && f.email[0] != '\0') {
    html_raw(out, "<A HREF=\"mailto:");
    html_field(out, f.email);
    html_raw(out, "\"" POSTED_REL ">");
    html_field(out, f.email);
    html_raw(out, "</A>");
  }
  html_raw(out, "<BR>");
  write_homepage(out, f.homepage);
  html_raw(out, "</FONT></TD></TR>");

  html_raw(out, "<TR><TD WIDTH=\"14\" NOWRAP ROWSPAN=\"2\" background=\"");
  raw_or_empty(out, f.program_name);
  html_raw(out, "?side.gif\"><FONT SIZE=\"-1\">" T_ZSPACE " </FONT></TD><TD BGCOLOR=\"#C1FFD2\" COLSPAN=\"2\">");
  write_body_table(out, f.message);

  html_raw(out, "</TD></TR><TD NOWRAP BGCOLOR=\"#C1FFD2\" ALIGN=\"right\" VALIGN=\"top\">"
                "<FONT COLOR=\"#4A4A4A\" SIZE=\"-1\">" T_TRIANGLE " </FONT></TD><TD BGCOLOR=\"#C1FFD2\" "
                "ALIGN=\"left\" VALIGN=\"top\"><FONT COLOR=\"#4A4A4A\" SIZE=\"-1\">" ORIGIN_OPEN);
  write_origin(out, f.remote_host, f.remote_addr, f.origin_id);
  if (f.origin_id == nullptr && f.user_agent != nullptr && f.user_agent[0] != '\0') {
    html_raw(out, AGENT_SEPARATOR);
    html_field(out, f.user_agent);
  }
  html_raw(out, ORIGIN_CLOSE "</FONT>\n");
}

namespace {

// Reads a decimal number and then the text that must follow it; false when either is not there.
bool number_then(const char *&p, int &value, const char *text) {
  while (*p == ' ') p++;
  if (*p < '0' || *p > '9') return false;
  value = 0;
  for (; *p >= '0' && *p <= '9' && value < 100000; p++) value = value * 10 + (*p - '0');
  const size_t n = strlen(text);
  if (strncmp(p, text, n) != 0) return false;
  p += n;
  return true;
}

// The weekdays of a date stamp, Sunday first as struct tm counts them: written and read back alike.
const char *const weekdays[7] = {T_SUN, T_MON, T_TUE, T_WED, T_THU, T_FRI, T_SAT};

bool one_of(const char *&p, const char *const *texts, int count, int &which) {
  for (which = 0; which < count; which++) {
    const size_t n = strlen(texts[which]);
    if (strncmp(p, texts[which], n) == 0) {
      p += n;
      return true;
    }
  }
  return false;
}

} // namespace

bool read_date_stamp(const char *stamp, time_t *minute) {
  static const char *const halves[] = {T_AM, T_PM};
  const char *p = stamp;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int min = 0;
  int weekday = 0;
  int half = 0;
  if (!number_then(p, year, T_YEAR) || !number_then(p, month, T_MONTH) || !number_then(p, day, T_DAY) ||
      !one_of(p, weekdays, 7, weekday) || !one_of(p, halves, 2, half) || !number_then(p, hour, T_HOUR) ||
      !number_then(p, min, T_MINUTE))
    return false;
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour + 12 * half;
  t.tm_min = min;
  const time_t japan = timegm(&t);
  if (japan == static_cast<time_t>(-1)) return false;
  *minute = japan - JAPAN_OFFSET;
  return true;
}

void make_date_stamp(time_t t, char *buf, size_t size) {
  if (size == 0) return;
  buf[0] = '\0';
  // Japan's wall clock read straight from UTC, so the server's own zone and its daylight saving play no part.
  struct tm jt {};
  if (t > std::numeric_limits<time_t>::max() - JAPAN_OFFSET) return;
  const time_t japan = t + JAPAN_OFFSET;
  if (gmtime_r(&japan, &jt) == nullptr) return;
  if (jt.tm_wday < 0 || jt.tm_wday > 6) return;
  snprintf(buf, size, "%d" T_YEAR "%2d" T_MONTH "%2d" T_DAY "%s%s%2d" T_HOUR "%2d" T_MINUTE, board_year(jt.tm_year),
           jt.tm_mon + 1, jt.tm_mday, weekdays[jt.tm_wday], jt.tm_hour < 12 ? T_AM : T_PM, jt.tm_hour % 12, jt.tm_min);
}

void japan_month(time_t t, int *year, int *month) {
  struct tm jt {};
  const time_t japan = t + JAPAN_OFFSET;
  if (gmtime_r(&japan, &jt) == nullptr) jt = {};
  *year = jt.tm_year + 1900;
  *month = jt.tm_mon + 1;
}

bool line_month(const char *line, int *year, int *month) {
  const char *stamp = strstr(line, STAMP_OPEN);
  time_t minute = 0;
  if (stamp == nullptr || !read_date_stamp(stamp + strlen(STAMP_OPEN), &minute)) return false;
  japan_month(minute, year, month);
  if (*year >= 0 && *year < 100) *year = *year == 99 ? 1999 : 2000 + *year;
  return *year >= 1 && *year <= 9999;
}

long long japan_day(time_t t) {
  constexpr long long DAY = 24 * 60 * 60;
  const long long japan = static_cast<long long>(t) + JAPAN_OFFSET;
  return japan >= 0 ? japan / DAY : -((-japan + DAY - 1) / DAY);
}
