// Shift_JIS and UTF-8 as browsers read and write them, by the table tools/mkunicode.py makes.
#include "kanji/unicode.h"

#include <algorithm>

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

} // namespace

char32_t utf8_char(const unsigned char *text, size_t n, size_t &k) {
  const unsigned b = text[k++];
  if (b < 0x80) return b;
  const Lead lead = utf8_lead(b);
  if (lead.length == 0) return REPLACEMENT;
  char32_t c = b & (0x7FU >> lead.length);
  for (int i = 1; i < lead.length; i++) {
    if (k >= n) return REPLACEMENT;
    const unsigned next = text[k];
    if (!(i == 1 ? in_range(next, lead.second_lo, lead.second_hi) : in_range(next, 0x80, 0xBF))) return REPLACEMENT;
    c = c << 6 | (next & 0x3F);
    k++;
  }
  return c;
}

int sjis_of_char(char32_t c) {
  if (c <= 0x80) return static_cast<int>(c);
  if (c == 0xA5) return 0x5C;
  if (c == 0x203E) return 0x7E;
  if (in_range(c, 0xFF61, 0xFF9F)) return static_cast<int>(c - 0xFF61 + 0xA1);
  if (c == 0x2212) c = 0xFF0D;
  if (c > 0xFFFF) return -1;
  const unsigned short *end = sjis_unicode::ENCODE_CODE + sjis_unicode::WRITTEN;
  const unsigned short *at = std::lower_bound(sjis_unicode::ENCODE_CODE, end, static_cast<unsigned short>(c));
  if (at == end || *at != c) return -1;
  return sjis_unicode::ENCODE_SJIS[at - sjis_unicode::ENCODE_CODE];
}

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
    const char32_t c = utf8_char(text, length, k);
    const int sjis = sjis_of_char(c);
    char put[16]; // a byte, a pair, or "&#" with at most 7 digits (below U+110000) and ";"
    size_t size = 0;
    if (sjis > 0xFF) {
      put[size++] = static_cast<char>(sjis >> 8);
      put[size++] = static_cast<char>(sjis & 0xFF);
    } else if (sjis >= 0) {
      put[size++] = static_cast<char>(sjis);
    } else {
      char digits[8];
      int d = 0;
      for (char32_t v = c; d == 0 || v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
      put[size++] = '&';
      put[size++] = '#';
      while (d > 0) put[size++] = digits[--d];
      put[size++] = ';';
    }
    if (capacity - written < size) return -1;
    std::copy_n(put, size, out + written);
    written += size;
  }
  return static_cast<int>(written);
}

bool utf8_strict(const unsigned char *text, size_t n, bool cut_at_end) {
  for (size_t k = 0; k < n;) {
    const size_t from = k;
    // U+FFFD itself is the one sequence of three bytes that reads as it.
    if (utf8_char(text, n, k) != REPLACEMENT || k - from == 3) continue;
    // A broken sequence is refused, but for a right start that the end cuts off.
    const Lead lead = utf8_lead(text[from]);
    return cut_at_end && lead.length != 0 && k == n && k - from < static_cast<size_t>(lead.length);
  }
  return true;
}
