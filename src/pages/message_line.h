// The message line: one line of HTML in the board file that holds one message.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>

#include "base/texts.h"

constexpr size_t DATE_STAMP_BUF = 64; // the date stamp is at most 33 bytes
constexpr size_t LINK_TEXT_MAX = 298; // longest automatic link text

// The posted fields and the poster's origin; a null field is absent.
struct message_fields {
  const char *name;
  const char *email;
  const char *homepage;
  const char *message;
  const char *date_stamp;   // from make_date_stamp
  const char *program_name; // the side-strip picture's program
  const char *remote_host;  // REMOTE_HOST, or null when unset
  const char *remote_addr;  // REMOTE_ADDR
  const char *user_agent;   // HTTP_USER_AGENT, or null
  const char *origin_id;    // the poster's ID of the day (board/origin_id.h), shown instead of the three above; or null
  long long number = 0;     // the message's number (board/numbers.h), or 0 for a line without one
};

// Writes the whole message line, from its leading "*" to its final LF.
void write_message_line(FILE *out, const message_fields &f);

// The parts of a message line that the rules of a public board look for in stored lines: each
// written by the one function that write_message_line writes it with. The name's cell, and the
// table that holds the body:
void write_name_cell(FILE *out, const char *name);
void write_body_table(FILE *out, const char *message);
// The poster's origin, between ORIGIN_OPEN and AGENT_SEPARATOR or ORIGIN_CLOSE: the ID of the
// day after ORIGIN_ID_LABEL when there is one, else the host or the address; the date stamp
// between STAMP_OPEN and STAMP_CLOSE, the first of the line.
void write_origin(FILE *out, const char *remote_host, const char *remote_addr, const char *origin_id);
// Macros, joined with other literals at compile time:
#define ORIGIN_OPEN "<EM>" T_CONNECTION " "
#define ORIGIN_ID_LABEL "ID:"
#define AGENT_SEPARATOR " &lt;- "
#define ORIGIN_CLOSE " </EM>"
#define STAMP_OPEN "<STRONG>"
#define STAMP_CLOSE "</STRONG>"

// The minute (its first second, UTC) that a date stamp of make_date_stamp names; false when the
// text is not such a stamp.
bool read_date_stamp(const char *stamp, time_t *minute);

// Writes the message body with its line breaks as "<BR>" and links made for web and e-mail addresses.
void write_message_body(FILE *out, const char *message);

// The link rule. A web address starts with one of the schemes that the body links and runs
// over link bytes, at most LINK_TEXT_MAX of them. The body links a scheme only as written; the
// rules of a public board count the addresses of a post in any letter case, and "www." as one
// too, since a reader takes either for an address. Each caller says which it wants.
struct link_start {
  bool any_case; // a scheme in any letter case names an address
  bool www;      // so does "www."
};
constexpr link_start LINKED_BY_BODY = {false, false};

// True when an address of that kind starts at p.
bool starts_link(const char *p, link_start kind);

// The bytes that a web address link may hold: printable ASCII, but none that would end the
// attribute or open markup, and not the comma that so often follows an address in a sentence (an
// address right after it is one of its own). "&" is held, since query strings join their parts
// with it; it is written as "&amp;".
inline bool is_link_byte(unsigned char c) {
  return c >= 0x21 && c <= 0x7E && c != '"' && c != ',' && c != '<' && c != '>';
}

// The date stamp of a post made at time t, in Japan time whatever the server's zone.
void make_date_stamp(time_t t, char *buf, size_t size);

// The year and month of a message line's date stamp as the stamp shows them (Japan time), a
// year of two digits read as the board writes years (board_year); false when the line holds no
// stamp that read_date_stamp reads.
bool line_month(const char *line, int *year, int *month);

// The year and month of time t in Japan time.
void japan_month(time_t t, int *year, int *month);

// The day of time t in Japan time, the day of its date stamp, counted from 1 January 1970.
long long japan_day(time_t t);
