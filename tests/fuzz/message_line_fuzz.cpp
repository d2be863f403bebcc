// Fuzz target for the message line stored in the board file: whatever a visitor posts, it stays one
// line of markup that only the writer itself shapes.
//
// Input: byte 0 says which fields are present (bit 0 name, 1 e-mail, 2 home page, 3 message,
// 4 remote host, 5 user agent, 6 remote address); bytes 1-8 are the post's time, for the date stamp;
// then the fields in that order, separated by NUL bytes (a missing one is empty).
//
// The line must start with "*<TD" and end with " </EM></FONT>" and its only LF, hold no CR and no
// NUL, and every '<' must open one of the writer's own tags, with known attributes whose quoted
// values hold no markup but a line break's "<BR>" and whose links are only web or mail addresses.
// Outside tags there is no raw '>' or '"', and an '&' only starts an entity or a shown character reference. The body
// writer alone obeys the same rules.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "pages/message_line.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string upper(const std::string &s) {
  std::string u = s;
  for (char &c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

bool one_of(const std::string &word, std::initializer_list<const char *> set) {
  for (const char *s : set)
    if (word == s) return true;
  return false;
}

bool starts_with_nocase(const std::string &s, const char *prefix) {
  return upper(s.substr(0, strlen(prefix))) == upper(prefix);
}

// An '&' at i starts one of the four entities.
bool entity_at(const std::string &s, size_t i) {
  for (const char *e : {"&quot;", "&amp;", "&lt;", "&gt;"})
    if (s.compare(i, strlen(e), e) == 0) return true;
  return false;
}

// An '&' at i starts a decimal character reference that may stand as written: "&#", one to seven
// digits and ";", naming a character that is shown (no control, surrogate, noncharacter, nor any of
// the marks that hide text or change its direction).
bool shown_reference_at(const std::string &s, size_t i) {
  size_t k = i + 2;
  if (s.compare(i, 2, "&#") != 0) return false;
  unsigned long v = 0;
  while (k < s.size() && k - i - 2 < 8 && s[k] >= '0' && s[k] <= '9')
    v = v * 10 + static_cast<unsigned long>(s[k++] - '0');
  const size_t digits = k - i - 2;
  if (digits < 1 || digits > 7 || k >= s.size() || s[k] != ';') return false;
  static const unsigned long hidden[][2] = {{0x0, 0x1F},      {0x7F, 0x9F},     {0xD800, 0xDFFF}, {0x200B, 0x200F},
                                            {0x202A, 0x202E}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF}, {0xFDD0, 0xFDEF}};
  for (const auto &r : hidden)
    if (v >= r[0] && v <= r[1]) return false;
  return v <= 0x10FFFF && (v & 0xFFFF) < 0xFFFE;
}

// A link target the writer may make: a web address (the home page, in any letter case) or one of the
// schemes the body links, or a mail address.
bool safe_link(const std::string &href) {
  for (const char *scheme : {"http://", "https://"})
    if (starts_with_nocase(href, scheme)) return true;
  for (const char *scheme : {"ftp://", "telnet://", "gopher://", "file://", "mailto:"})
    if (href.compare(0, strlen(scheme), scheme) == 0) return true;
  return false;
}

// Parses the tag that starts at s[i] == '<'; returns the index after its '>'.
size_t check_tag(const std::string &s, size_t i) {
  size_t k = i + 1;
  if (k < s.size() && s[k] == '/') k++;
  const size_t name_start = k;
  while (k < s.size() && is_letter(static_cast<unsigned char>(s[k]))) k++;
  const std::string name = upper(s.substr(name_start, k - name_start));
  check(one_of(name, {"TD", "TR", "FONT", "STRONG", "A", "BR", "TABLE", "EM"}));
  for (;;) {
    check(k < s.size());
    if (s[k] == '>') return k + 1;
    check(s[k] == ' ');
    k++;
    const size_t attr_start = k;
    while (k < s.size() && is_letter(static_cast<unsigned char>(s[k]))) k++;
    const std::string attr = upper(s.substr(attr_start, k - attr_start));
    check(one_of(attr, {"BGCOLOR", "NOWRAP", "WIDTH", "COLOR", "SIZE", "HREF", "REL", "VALIGN", "ROWSPAN", "BACKGROUND",
                        "COLSPAN", "BORDER", "CELLPADDING", "CELLSPACING", "ALIGN"}));
    if (k < s.size() && s[k] == '=') {
      check(k + 1 < s.size() && s[k + 1] == '"');
      const size_t value_start = k + 2;
      const size_t end = s.find('"', value_start);
      check(end != std::string::npos);
      const std::string value = s.substr(value_start, end - value_start);
      // Field escaping writes a line break as "<BR>", in an attribute too; nothing else there is markup.
      for (size_t v = 0; v < value.size(); v++) {
        check(value[v] != '\n');
        if (value[v] == '<') check(value.compare(v, 4, "<BR>") == 0);
        if (value[v] == '>') check(v >= 3 && value.compare(v - 3, 4, "<BR>") == 0);
        if (value[v] == '&') check(entity_at(value, v));
      }
      if (attr == "HREF") check(safe_link(value));
      k = end + 1;
    }
  }
}

void check_markup(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '<') {
      i = check_tag(s, i);
      continue;
    }
    check(c != '>' && c != '"' && c != '\r' && c != '\0');
    if (c == '&') check(entity_at(s, i) || shown_reference_at(s, i));
    i++;
  }
}

template <typename Write> std::string capture(Write write) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  check(f != nullptr);
  write(f);
  check(fclose(f) == 0);
  std::string s(buf, len);
  free(buf);
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  const uint8_t present = data[0];
  uint64_t when = 0;
  memcpy(&when, data + 1, sizeof when);

  // The fields: NUL-separated strings after the header, each one a C string already.
  std::vector<std::string> parts;
  const std::string rest(reinterpret_cast<const char *>(data) + 9, size - 9);
  size_t start = 0;
  while (parts.size() < 6) {
    const size_t end = rest.find('\0', start);
    parts.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  parts.resize(6);
  auto field = [&](int k) { return (present >> k & 1) != 0 ? parts[static_cast<size_t>(k)].c_str() : nullptr; };

  char date_stamp[DATE_STAMP_BUF];
  make_date_stamp(static_cast<time_t>(when), date_stamp, sizeof date_stamp);
  check(strnlen(date_stamp, sizeof date_stamp) <= 33);

  message_fields f{};
  f.name = field(0);
  f.email = field(1);
  f.homepage = field(2);
  f.message = field(3);
  f.date_stamp = date_stamp;
  f.program_name = "bbs.cgi";
  f.remote_host = field(4);
  f.remote_addr = (present & 0x40) != 0 ? "192.0.2.7" : nullptr;
  f.user_agent = field(5);

  const std::string line = capture([&](FILE *out) { write_message_line(out, f); });
  check(line.compare(0, 4, "*<TD") == 0);
  const std::string tail = " </EM></FONT>\n";
  check(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
  check(line.find('\n') == line.size() - 1);
  check_markup(line.substr(1, line.size() - 2));

  if (f.message != nullptr) {
    const std::string body = capture([&](FILE *out) { write_message_body(out, f.message); });
    check(body.find('\n') == std::string::npos);
    check_markup(body);
  }
  return 0;
}
