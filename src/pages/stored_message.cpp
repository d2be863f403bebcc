// Reading a stored message line back into its fields, and the text that its HTML shows.
#include "pages/stored_message.h"

#include <cstdlib>
#include <cstring>

#include "base/html.h"
#include "base/texts.h"
#include "kanji/unicode.h"
#include "pages/message_line.h"

namespace {

// The marks around each field, as write_message_line and the cells it shares write them (the
// reading is checked against that writer, tests/unit/stored_message_test.cpp). A line stored by
// an earlier version has the same marks: the mail link without its REL, a home page only ever as
// a link.
constexpr std::string_view NAME_OPEN = "<FONT SIZE=\"+1\">";
constexpr std::string_view NAME_CLOSE = T_ZSPACE " </FONT></TD>";
constexpr std::string_view EMAIL_OPEN = T_EMAIL " ";
constexpr std::string_view MAIL_LINK = "<A HREF=\"mailto:";
constexpr std::string_view LINK = "<A HREF=\"";
constexpr std::string_view LINK_END = "</A>";
constexpr std::string_view BREAK = "<BR>";
constexpr std::string_view HOMEPAGE_OPEN = T_HOMEPAGE_WORD ": ";
constexpr std::string_view ROW_END = "</FONT></TD></TR>";
constexpr std::string_view BODY_OPEN = "BGCOLOR=\"#FFFFFF\"><TR><TD>";
constexpr std::string_view BODY_CLOSE = "<BR></TD></TR></TABLE>";
constexpr std::string_view LINE_CLOSE = ORIGIN_CLOSE "</FONT>"; // the line's last bytes

// Reads a line from its start mark by mark: each step moves at past what it read.
class line_reader {
public:
  explicit line_reader(std::string_view line) : line_(line) {}

  // The text from the next open (anywhere ahead) to the close after it.
  bool between(std::string_view open, std::string_view close, std::string_view &field) {
    const size_t a = line_.find(open, at_);
    if (a == std::string_view::npos) return false;
    return up_to(a + open.size(), close, field);
  }
  // Passes over the next mark ahead.
  bool past(std::string_view mark) {
    const size_t a = line_.find(mark, at_);
    if (a == std::string_view::npos) return false;
    at_ = a + mark.size();
    return true;
  }
  // Whether the text right here is mark; when it is, it is passed over.
  bool at(std::string_view mark) {
    if (line_.substr(at_, mark.size()) != mark) return false;
    at_ += mark.size();
    return true;
  }
  bool at_end() const { return at_ == line_.size(); }
  // The text from here to the next close, which is passed over too.
  bool until(std::string_view close, std::string_view &field) { return up_to(at_, close, field); }
  // A link right here: its address (the attribute, up to its quote), with its text and its end
  // passed over; nothing is passed over when there is none.
  bool link(std::string_view open, std::string_view &address) {
    const size_t from = at_;
    std::string_view text;
    if (at(open) && until("\"", address) && until(LINK_END, text)) return true;
    at_ = from;
    address = {};
    return false;
  }
  // The text between the last open ahead and the next close after it.
  bool last_between(std::string_view open, std::string_view close, std::string_view &field) {
    const size_t a = line_.rfind(open);
    if (a == std::string_view::npos || a < at_) return false;
    return up_to(a + open.size(), close, field);
  }

private:
  bool up_to(size_t from, std::string_view close, std::string_view &field) {
    const size_t b = line_.find(close, from);
    if (b == std::string_view::npos) return false;
    field = line_.substr(from, b - from);
    at_ = b + close.size();
    return true;
  }
  std::string_view line_;
  size_t at_ = 0;
};

void append_code_point(std::string &out, unsigned long v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// The character of the entity or reference at the start of text, appended; its length, or 0 when
// it is none that the board would show as a character.
size_t append_entity(std::string &out, std::string_view text) {
  static constexpr struct {
    std::string_view name;
    char c;
  } ESCAPES[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
  for (const auto &e : ESCAPES) {
    if (text.substr(0, e.name.size()) == e.name) {
      out += e.c;
      return e.name.size();
    }
  }
  // char_ref_length reads up to ten bytes of a NUL-ended text.
  char ref[12] = {};
  text.substr(0, sizeof ref - 1).copy(ref, sizeof ref - 1);
  const size_t n = char_ref_length(ref);
  if (n == 0) return 0;
  append_code_point(out, strtoul(ref + 2, nullptr, 10));
  return n;
}

// Whether the tag at the start of text (from its "<" to its ">") is a line break.
bool is_break_tag(std::string_view tag) {
  return tag.size() == 4 && (tag[1] == 'B' || tag[1] == 'b') && (tag[2] == 'R' || tag[2] == 'r');
}

} // namespace

bool read_stored_message(std::string_view line, stored_message &m) {
  m = stored_message{};
  if (line.empty() || line[0] != '*') return false;
  line_reader r(line);
  if (!r.between(STAMP_OPEN, STAMP_CLOSE, m.date) || !r.between(NAME_OPEN, NAME_CLOSE, m.name) || !r.past(EMAIL_OPEN))
    return false;
  if (!r.at(BREAK) && !(r.link(MAIL_LINK, m.email) && r.at(BREAK))) return false;
  // The home page: a link, or a text that is no web address, or nothing; then the row's end.
  const bool shown = r.at(HOMEPAGE_OPEN);
  if (shown && !r.link(LINK, m.homepage)) {
    if (!r.until(ROW_END, m.homepage)) return false;
  } else if (!r.at(ROW_END)) {
    return false;
  }
  return r.between(BODY_OPEN, BODY_CLOSE, m.body) && r.last_between(ORIGIN_OPEN, LINE_CLOSE, m.origin) && r.at_end();
}

void append_shown_text(std::string &out, std::string_view html) {
  size_t run = 0; // the start of the Shift_JIS text not yet appended
  size_t k = 0;
  auto flush = [&](size_t end) { sjis_to_utf8(html.substr(run, end - run), out); };
  // No trail byte of a double-byte character is "<" or "&" (both lie below 0x40), so the marks
  // are found byte by byte.
  while (k < html.size()) {
    if (html[k] == '<') {
      const size_t close = html.find('>', k);
      if (close == std::string_view::npos) break;
      flush(k);
      if (is_break_tag(html.substr(k, close + 1 - k))) out += '\n';
      k = run = close + 1;
      continue;
    }
    if (html[k] == '&') {
      std::string decoded;
      const size_t n = append_entity(decoded, html.substr(k));
      if (n > 0) {
        flush(k);
        out += decoded;
        k = run = k + n;
        continue;
      }
    }
    k++;
  }
  flush(html.size());
}

bool posted_time(const stored_message &m, time_t *minute) {
  const std::string stamp(m.date);
  return read_date_stamp(stamp.c_str(), minute);
}

std::string japan_iso_time(time_t t) {
  constexpr time_t JAPAN_OFFSET = 9 * 60 * 60;
  const time_t japan = t + JAPAN_OFFSET;
  struct tm jt {};
  char buf[40] = "1970-01-01T09:00:00+09:00";
  if (gmtime_r(&japan, &jt) != nullptr) strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+09:00", &jt);
  return buf;
}
