// What a stored message line holds, read back from its bytes: the date stamp, the name, the
// e-mail address, the home page, the body and the origin, each as the line stores it. The board
// page never needs this (it shows a line as it stands); the feed and the owner's export do.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

// The fields of one message line, each a part of the line's own bytes (Shift_JIS, escaped as the
// line writer escaped it); an empty view where the line has none.
struct stored_message {
  std::string_view date;     // the date stamp as written, e.g. "2024年 3月 5日（火） 午後 9時 7分"
  std::string_view name;     // the name cell's text (field escaping, references kept)
  std::string_view email;    // the address of the mail link, or empty without one
  std::string_view homepage; // the home page, linked or shown as text, or empty
  std::string_view body;     // the body's HTML, without the line break the body table ends with
  std::string_view origin;   // what the line shows of its poster: host, address, ID, browser
};

// Reads the fields of a message line (from its "*", without its line break). False when the line
// is not in the shape that the line writer gives every message it writes, numbered or not (one
// edited by hand, or cut short): its bytes are then all there is of it.
bool read_stored_message(std::string_view line, stored_message &m);

// The text that a field's HTML shows, in UTF-8: "<BR>" as a line break, every other tag left out
// (the body's links keep their text), the four entities of field escaping as their characters,
// and a character reference that the board would show as its character as that character. The
// Shift_JIS bytes between are read as the WHATWG "Shift_JIS" decoder reads them (kanji/unicode.h).
void append_shown_text(std::string &out, std::string_view html);

// The minute (its first second, UTC) that the message's date stamp names; false when the stamp
// is not one that the board writes (read_date_stamp).
bool posted_time(const stored_message &m, time_t *minute);

// An instant as RFC 3339 writes it, in Japan time as the board dates its messages:
// "2024-03-05T21:07:00+09:00".
std::string japan_iso_time(time_t t);
