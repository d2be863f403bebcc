// The one reader of a text as the board shows it (pages/shown_text.h).
#include "pages/shown_text.h"

#include <cstring>

#include "base/helpers.h"
#include "base/html.h"
#include "pages/width_fold_table.h"

namespace {

unsigned long ref_value(const char *p, size_t n) {
  unsigned long v = 0;
  for (size_t k = 2; k + 1 < n; k++) v = v * 10 + static_cast<unsigned long>(p[k] - '0');
  return v;
}

void put(shown_text &s, unsigned char c) {
  if (s.len + 1 >= SHOWN_BUF) return;
  s.from[s.len] = static_cast<uint32_t>(s.at);
  s.text[s.len++] = static_cast<char>(c);
}

void put_pair(shown_text &s, unsigned code) {
  put(s, static_cast<unsigned char>(code >> 8));
  put(s, static_cast<unsigned char>(code & 0xFF));
}

// A character that Shift_JIS does not hold, as a unit of its own: never a part of another.
void put_unit(shown_text &s, unsigned long v) {
  if (s.len + 4 >= SHOWN_BUF) return;
  put(s, SHOWN_UNIT);
  put(s, static_cast<unsigned char>(0x80 | ((v >> 14) & 0x7F)));
  put(s, static_cast<unsigned char>(0x80 | ((v >> 7) & 0x7F)));
  put(s, static_cast<unsigned char>(0x80 | (v & 0x7F)));
}

// A half-width katakana byte (A1-DF) as its full-width character; mark is the byte after it,
// which a voiced or semi-voiced mark joins to it. Returns the bytes taken.
size_t put_half_kana(shown_text &s, unsigned char c, unsigned char mark) {
  const half_kana &k = HALF_KANA[c - 0xA1];
  if (mark == 0xDE && k.voiced != 0) {
    put_pair(s, k.voiced);
    return 2;
  }
  if (mark == 0xDF && k.semi_voiced != 0) {
    put_pair(s, k.semi_voiced);
    return 2;
  }
  put_pair(s, k.alone);
  return 1;
}

// The rules' reading of a reference: only its kind counts.
void put_kind(shown_text &s, unsigned long v) {
  if (v < 0x80) {
    put(s, ascii_lower(static_cast<unsigned char>(v)));
  } else if (v >= 0x3041 && v <= 0x3096) { // hiragana
    put(s, 0x82);
    put(s, 0xA0);
  } else if (v >= 0x30A1 && v <= 0x30FA) { // katakana
    put(s, 0x83);
    put(s, 0x41);
  } else if (v >= 0xFF66 && v <= 0xFF9D) { // half-width katakana
    put(s, static_cast<unsigned char>(0xA6 + (v - 0xFF66)));
  } else if (v == 0x3000) { // ideographic space
    put(s, 0x81);
    put(s, 0x40);
  } else {
    put(s, 0x81); // any other character: one that none of the rules looks for
    put(s, 0x45);
  }
}

// The search's reading of a reference: the character itself, as the same character typed in
// Shift_JIS reads (the kana, the ASCII and full-width forms, the ideographic space), else a unit.
void put_character(shown_text &s, unsigned long v) {
  if (v < 0x80) {
    put(s, ascii_lower(static_cast<unsigned char>(v)));
  } else if (v >= 0xFF01 && v <= 0xFF5E) { // full-width ASCII
    put(s, ascii_lower(static_cast<unsigned char>(v - 0xFEE0)));
  } else if (v >= 0x3041 && v <= 0x3093) { // hiragana: 829F on
    put_pair(s, static_cast<unsigned>(0x829F + (v - 0x3041)));
  } else if (v >= 0x30A1 && v <= 0x30F6) { // katakana: 8340 on, past 837F
    const unsigned k = static_cast<unsigned>(v - 0x30A1);
    put_pair(s, 0x8340 + k + (k >= 0x3F ? 1 : 0));
  } else if (v >= 0xFF61 && v <= 0xFF9F) { // half-width katakana
    put_half_kana(s, static_cast<unsigned char>(0xA1 + (v - 0xFF61)), 0);
  } else if (v == 0x3000) {
    put_pair(s, 0x8140);
  } else {
    put_unit(s, v);
  }
}

// A double-byte character under the search's reading: full-width digits and letters as ASCII.
void put_double(shown_text &s, unsigned char a, unsigned char b) {
  if (a == 0x82 && b >= 0x4F && b <= 0x58) {
    put(s, static_cast<unsigned char>('0' + (b - 0x4F)));
  } else if (a == 0x82 && b >= 0x60 && b <= 0x79) {
    put(s, static_cast<unsigned char>('a' + (b - 0x60)));
  } else if (a == 0x82 && b >= 0x81 && b <= 0x9A) {
    put(s, static_cast<unsigned char>('a' + (b - 0x81)));
  } else {
    put(s, a);
    put(s, b);
  }
}

// The entities that html_char writes, as the bytes they stand for; 0 when there is none at p.
unsigned char named_entity(const char *p, const char *end, size_t *n) {
  static const struct {
    const char *text;
    unsigned char c;
  } entities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  for (const auto &e : entities) {
    const size_t len = strlen(e.text);
    if (static_cast<size_t>(end - p) >= len && memcmp(p, e.text, len) == 0) {
      *n = len;
      return e.c;
    }
  }
  return 0;
}

// A tag at p ("<" to ">", or to the end): its length, and whether it is a line break.
size_t tag_length(const char *p, const char *end, bool *line_break) {
  const char *close = static_cast<const char *>(memchr(p, '>', static_cast<size_t>(end - p)));
  const size_t n = close != nullptr ? static_cast<size_t>(close - p) + 1 : static_cast<size_t>(end - p);
  *line_break = n >= 4 && m_strncmpi(p + 1, "br", 2) == 0 && (p[3] == '>' || p[3] == ' ' || p[3] == '/');
  return n;
}

} // namespace

void make_shown(shown_text &s, const char *text, size_t n, shown_reading how) {
  s.len = 0;
  s.units = how.search;
  const char *end = text != nullptr ? text + n : nullptr;
  for (const char *p = text; p != nullptr && p < end;) {
    const auto c = static_cast<unsigned char>(*p);
    s.at = static_cast<size_t>(p - text);
    if (sjis_lead_byte(c) && p + 1 < end && p[1] != '\0') {
      if (how.search) {
        put_double(s, c, static_cast<unsigned char>(p[1]));
      } else {
        put(s, c);
        put(s, static_cast<unsigned char>(p[1]));
      }
      p += 2;
      continue;
    }
    if (how.html && c == '<') {
      bool line_break = false;
      p += tag_length(p, end, &line_break);
      if (line_break) put(s, '\n');
      continue;
    }
    size_t entity = 0;
    const unsigned char named = how.html && c == '&' ? named_entity(p, end, &entity) : 0;
    if (named != 0) {
      put(s, named);
      p += entity;
      continue;
    }
    const size_t ref = c == '&' ? char_ref_length(p) : 0;
    if (ref > 0 && p + ref <= end) {
      if (how.search) {
        put_character(s, ref_value(p, ref));
      } else {
        put_kind(s, ref_value(p, ref));
      }
      p += ref;
      continue;
    }
    if (how.search && c >= 0xA1 && c <= 0xDF) {
      p += put_half_kana(s, c, p + 1 < end ? static_cast<unsigned char>(p[1]) : 0);
      continue;
    }
    if (how.search && c >= SHOWN_UNIT) {
      put_unit(s, 0x110000UL + c);
      p++;
      continue;
    }
    put(s, ascii_lower(c));
    p++;
  }
  s.text[s.len] = '\0';
}

size_t shown_char_len(const shown_text &s, size_t k) {
  const auto c = static_cast<unsigned char>(s.text[k]);
  if (s.units && c == SHOWN_UNIT && k + 3 < s.len) return 4;
  return sjis_lead_byte(c) && k + 1 < s.len ? 2 : 1;
}
