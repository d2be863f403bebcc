// Fuzz target for Shift_JIS to UTF-8 and back: any bytes read as Shift_JIS give well-formed
// UTF-8 without the controls that a feed cannot hold; any bytes read as UTF-8 give Shift_JIS
// within the room given, and strict UTF-8 comes back whole through both, references read as
// their characters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kanji/unicode.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const auto *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// The text with each "&#N;" read as the UTF-8 of N, as the board shows it.
std::string references_read(const std::string &s) {
  std::string out;
  for (size_t k = 0; k < s.size(); k++) {
    const size_t end = s.find(';', k);
    if (s.compare(k, 2, "&#") == 0 && end != std::string::npos) {
      const std::string digits = s.substr(k + 2, end - k - 2);
      const char32_t c = static_cast<char32_t>(std::strtoul(digits.c_str(), nullptr, 10));
      std::string one;
      // Its UTF-8, written here apart from the code under test.
      if (c < 0x800) {
        one += static_cast<char>(0xC0 | c >> 6);
      } else if (c < 0x10000) {
        one += static_cast<char>(0xE0 | c >> 12);
        one += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      } else {
        one += static_cast<char>(0xF0 | c >> 18);
        one += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        one += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      }
      one += static_cast<char>(0x80 | (c & 0x3F));
      out += one;
      k = end;
      continue;
    }
    out += s[k];
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t room = data[0] * 4u;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  std::string utf8;
  sjis_to_utf8(text, utf8);
  check(utf8_strict(bytes(utf8), utf8.size(), false));
  for (const unsigned char c : utf8) check(c >= 0x20 || c == '\t' || c == '\n' || c == '\r');

  std::vector<char> out(room);
  const int n = utf8_to_sjis(text.data(), text.size(), out.data(), room);
  check(n >= -1 && n <= static_cast<int>(room));

  // Strict UTF-8 without the characters that browsers write one way (yen, overline, minus),
  // "&" and the C0 controls comes back through Shift_JIS as it was.
  if (!utf8_strict(bytes(text), text.size(), false)) return 0;
  for (size_t k = 0; k < text.size();) {
    const char32_t c = utf8_char(bytes(text), text.size(), k);
    if (c == 0xA5 || c == 0x203E || c == 0x2212 || c == '&' || c < 0x20) return 0;
  }
  std::vector<char> whole(text.size() * 4 + 16);
  const int m = utf8_to_sjis(text.data(), text.size(), whole.data(), whole.size());
  check(m >= 0);
  std::string back;
  sjis_to_utf8(std::string(whole.data(), static_cast<size_t>(m)), back);
  check(references_read(back) == text);
  return 0;
}
