// Shift_JIS and UTF-8 as browsers read and write them, by the table tools/mkunicode.py makes.
#include "kanji/unicode.h"

#include <algorithm>
#include <cstdint>

#include "kanji/sjis_unicode_table.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool in_range(unsigned c, unsigned lo, unsigned hi) { return c - lo <= hi - lo; }

bool lead_byte(unsigned b) { return in_range(b, 0x81, 0x9F) || in_range(b, 0xE0, 0xFC); }

void put_utf8(char32_t c, std::string &out) {
  if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character of a lead and trail byte, 0 where the pair holds none.
char32_t pair_char(unsigned lead, unsigned trail) {
  if (!in_range(trail, 0x40, 0xFC) || trail == 0x7F) return 0;
  const unsigned pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
  return sjis_unicode::DECODE[pointer];
}

// The bytes a well-formed sequence may hold after its first: the second byte's range depends
// on the first (so that overlong forms, surrogates and code points past U+10FFFF are refused);
// the later bytes are 0x80-0xBF.
struct Lead {
  int length; // bytes of the whole sequence; 0 for a byte that starts none
  unsigned second_lo, second_hi;
};

Lead utf8_lead(unsigned b) {
  if (in_range(b, 0xC2, 0xDF)) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (in_range(b, 0xE1, 0xEF)) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (in_range(b, 0xF1, 0xF3)) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Reads one character at text[k], at most n bytes: sets used to the bytes it took (a broken
// sequence takes its longest valid start, at least one byte) and returns U+FFFD for a broken one.
char32_t read_utf8(const unsigned char *text, size_t n, size_t k, size_t &used) {
  const unsigned b = text[k];
  used = 1;
  if (b < 0x80) return b;
  const Lead lead = utf8_lead(b);
  if (lead.length == 0) return REPLACEMENT;
  char32_t c = b & (0x7F >> lead.length);
  for (int i = 1; i < lead.length; i++) {
    if (k + i >= n) return REPLACEMENT;
    const unsigned next = text[k + i];
    const bool fits = i == 1 ? in_range(next, lead.second_lo, lead.second_hi) : in_range(next, 0x80, 0xBF);
    if (!fits) return REPLACEMENT;
    c = c << 6 | (next & 0x3F);
    used = static_cast<size_t>(i) + 1;
  }
  return c;
}

// The Shift_JIS of one character as bytes (one or two) or, where it has none, 0.
int sjis_of(char32_t c, unsigned char bytes[2]) {
  if (c <= 0x80) {
    bytes[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c == 0xA5 || c == 0x203E) {
    bytes[0] = c == 0xA5 ? 0x5C : 0x7E;
    return 1;
  }
  if (in_range(c, 0xFF61, 0xFF9F)) {
    bytes[0] = static_cast<unsigned char>(c - 0xFF61 + 0xA1);
    return 1;
  }
  if (c == 0x2212) c = 0xFF0D;
  if (c > 0xFFFF) return 0;
  const unsigned short *end = sjis_unicode::ENCODE_CODE + sjis_unicode::WRITTEN;
  const unsigned short *at = std::lower_bound(sjis_unicode::ENCODE_CODE, end, static_cast<unsigned short>(c));
  if (at == end || *at != c) return 0;
  const unsigned pair = sjis_unicode::ENCODE_SJIS[at - sjis_unicode::ENCODE_CODE];
  bytes[0] = static_cast<unsigned char>(pair >> 8);
  bytes[1] = static_cast<unsigned char>(pair & 0xFF);
  return 2;
}

} // namespace

void sjis_to_utf8(std::string_view sjis, std::string &out) {
  const auto *text = reinterpret_cast<const unsigned char *>(sjis.data());
  const size_t n = sjis.size();
  for (size_t k = 0; k < n; k++) {
    const unsigned b = text[k];
    if (b <= 0x80) {
      put_utf8(b, out);
    } else if (in_range(b, 0xA1, 0xDF)) {
      put_utf8(0xFF61 + b - 0xA1, out);
    } else if (!lead_byte(b) || k + 1 == n) {
      put_utf8(REPLACEMENT, out);
    } else {
      const unsigned trail = text[k + 1];
      const char32_t c = pair_char(b, trail);
      put_utf8(c != 0 ? c : REPLACEMENT, out);
      // A pair that holds nothing gives back an ASCII second byte, to be read on its own.
      if (c != 0 || trail >= 0x80) k++;
    }
  }
}

int utf8_to_sjis(const char *utf8, size_t length, char *out, size_t capacity) {
  const auto *text = reinterpret_cast<const unsigned char *>(utf8);
  size_t written = 0;
  for (size_t k = 0; k < length;) {
    size_t used = 0;
    const char32_t c = read_utf8(text, length, k, used);
    k += used;
    unsigned char bytes[2];
    const int width = sjis_of(c, bytes);
    char reference[16];
    const char *put = reinterpret_cast<const char *>(bytes);
    size_t size = static_cast<size_t>(width);
    if (width == 0) {
      // "&#" and the decimal digits of c, then ";": at most 7 digits below U+110000.
      char digits[8];
      int d = 0;
      for (char32_t v = c; d == 0 || v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
      size = 0;
      reference[size++] = '&';
      reference[size++] = '#';
      while (d > 0) reference[size++] = digits[--d];
      reference[size++] = ';';
      put = reference;
    }
    if (capacity - written < size) return -1;
    std::copy_n(put, size, out + written);
    written += size;
  }
  return static_cast<int>(written);
}

bool utf8_strict(const unsigned char *text, size_t n, bool cut_at_end) {
  for (size_t k = 0; k < n;) {
    size_t used = 0;
    const char32_t c = read_utf8(text, n, k, used);
    if (c == REPLACEMENT && !(text[k] == 0xEF && used == 3)) {
      // U+FFFD itself is EF BF BD, three bytes; anything else giving it is broken, unless it
      // is a sequence whose start runs to the end and the text goes on past it.
      const Lead lead = utf8_lead(text[k]);
      return cut_at_end && lead.length != 0 && k + used == n && used < static_cast<size_t>(lead.length);
    }
    k += used;
  }
  return true;
}
