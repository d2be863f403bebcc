// A text as the board shows it, for the rules of a public board and for the word search: the one
// reader of what a reader sees in a posted field or a stored message line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHOWN_BUF = 65536; // a field as shown is never longer than as posted

// How a text is read.
struct shown_reading {
  // The text is stored HTML (a message line's cell): its tags are passed over, "<BR>" read as a
  // line break, and the entities that html_char writes read as their characters. Else it is a
  // posted field, whose "<" and "&" are themselves.
  bool html;
  // The search's folds: full-width letters and digits as ASCII, half-width katakana as full-width
  // (with a voiced or semi-voiced mark after it as one character), and every character reference
  // as its own character (one Shift_JIS holds as that character; any other as a unit of its own,
  // see below). Without them, the rules' reading: a reference to a kana, an ideographic space or
  // any other character reads as a Shift_JIS character of its kind.
  bool search;
};
constexpr shown_reading POSTED_FOR_RULES = {false, false};
constexpr shown_reading WORDS_FOR_SEARCH = {false, true};
constexpr shown_reading STORED_FOR_SEARCH = {true, true};

// A text as shown: ASCII letters in lower case (only bytes that start a character), each reference
// that the board shows as a character replaced by that character, every other byte kept. Under
// the search's reading a character that Shift_JIS does not hold (a reference to it, or a byte
// FD-FF) is a unit of four bytes, SHOWN_UNIT and three bytes of its code point, none below 0x80.
constexpr unsigned char SHOWN_UNIT = 0xFD;
struct shown_text {
  char text[SHOWN_BUF];
  uint32_t from[SHOWN_BUF]; // where each byte's character starts in the text as read
  size_t len = 0;
  size_t at = 0;       // where the character being put starts
  bool units = false;  // read for the search: SHOWN_UNIT starts a unit of four bytes
};

// Reads n bytes of text (null: none) into s.
void make_shown(shown_text &s, const char *text, size_t n, shown_reading how);

// The length of the character at k of a shown text.
size_t shown_char_len(const shown_text &s, size_t k);
