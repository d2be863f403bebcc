// The word search (ワード検索): the messages of a board and of its archive that hold all the
// given words in their text or their poster's name, newest first, as a reader reads them
// (pages/shown_text.h: on characters, letters in either case, full-width and half-width forms
// alike, character references as their characters, never inside a tag).
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int SEARCH_WORDS_MAX = 8;             // words of one search
constexpr size_t SEARCH_WORD_MAX = 64;          // bytes of one word as read (32 full-width characters)
constexpr int SEARCH_RESULTS = 20;              // messages on one page of results
constexpr long long SEARCH_BUDGET = 16LL << 20; // bytes of the archive that one request reads

enum search_words_verdict {
  SEARCH_WORDS_OK,
  SEARCH_WORDS_EMPTY,    // no word at all
  SEARCH_WORDS_TOO_MANY, // more than SEARCH_WORDS_MAX
  SEARCH_WORDS_TOO_LONG, // a word longer than SEARCH_WORD_MAX
};

// Takes the words of a search from n bytes of Shift_JIS text, split at spaces (ASCII or
// ideographic) and line breaks; the words stay taken for line_matches and mark_hits.
search_words_verdict take_search_words(const char *text, size_t n);

// Whether the stored message line (from its "*") holds every word taken, each in its text or
// its poster's name.
bool line_matches(const char *line);

// False only when the n bytes of a stored line cannot hold every word taken, told from its bytes
// alone, without reading it: a line for which it is false is never one that line_matches takes.
// Searching asks it first.
bool line_may_match(const char *line, size_t n);

// Writes the line with every hit of the words in its text and name between <MARK> and </MARK>,
// closed before each tag and opened again after it, so that the message's HTML stays whole.
// Call right after line_matches said yes for the same line.
void write_marked_line(FILE *out, const char *line);
