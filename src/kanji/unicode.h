// Shift_JIS and UTF-8 as browsers read and write them (the Shift_JIS of the web), in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Appends the UTF-8 of Shift_JIS text to out, read as a browser reads a Shift_JIS page:
// ASCII and byte 0x80 stand for themselves, 0xA1-0xDF are the half-width katakana
// U+FF61-U+FF9F, a lead byte (0x81-0x9F, 0xE0-0xFC) and a trail byte (0x40-0x7E, 0x80-0xFC) are
// the pair's character (the user-defined area 0xF0-0xF9 is U+E000-U+E757). Each byte that
// starts no character (0xA0, 0xFD-0xFF), each pair that holds none and a lead byte at the end
// is one U+FFFD; where such a pair's second byte is ASCII, that byte is read again on its own.
// The C0 control characters other than TAB, LF and CR (U+0000-U+001F) are left out, so that the
// text can stand in an XML document.
void sjis_to_utf8(std::string_view sjis, std::string &out);

// Writes the Shift_JIS that a browser posts from a Shift_JIS form for text typed as the UTF-8
// given, at most capacity bytes of out (no NUL). ASCII and U+0080 are their own byte, U+00A5
// is 0x5C and U+203E is 0x7E, U+FF61-U+FF9F are the half-width bytes, U+2212 is the pair of
// U+FF0D, any other character that Windows' Shift_JIS holds is its pair (the IBM kanji such as
// 髙 as the pair of lead byte 0xFA-0xFC, never the NEC-selected copy), and every other
// character is its decimal character reference, "&#128512;". Malformed UTF-8 reads as a
// browser reads it: each broken sequence (its longest start that could still have been right)
// is one U+FFFD, written "&#65533;". Returns the bytes written, or -1 when the output did not
// fit (out then holds the characters that fit).
int utf8_to_sjis(const char *utf8, size_t length, char *out, size_t capacity);

// The character of UTF-8 text at text[k], n bytes in all, moving k past it: U+FFFD for a broken
// sequence, which takes its longest start that could still have been right (at least one byte).
char32_t utf8_char(const unsigned char *text, size_t n, size_t &k);

// The Shift_JIS that a browser writes for one character, as utf8_to_sjis writes it: one byte
// (below 0x100), a pair (lead << 8 | trail), or -1 for a character it writes as a reference.
int sjis_of_char(char32_t c);

// Whether n bytes are UTF-8 by its strict rules: no overlong form, no surrogate, nothing past
// U+10FFFF, no sequence cut short, except at the very end when cut_at_end is set (a sample
// that stops where its text goes on).
bool utf8_strict(const unsigned char *text, size_t n, bool cut_at_end);
