// The page fragments that many pages share: head, credits footers, board suffix, refresh
// redirect, the message tables and the body of a notice.
#pragma once

#include <cstdio>

// Macros, joined with other literals at compile time:
#define BBS_VERSION_LINE "VORLA BBS version 4.50"
#define BBS_TITLE "VORLA BBS"

extern const char *const bbs_credits; // credits text, fixed at build time (Shift_JIS)
extern const char *const bbs_contact; // contact e-mail address, fixed at build time

// Writes the board suffix: "+" and the board name, URL-encoded; nothing for the default board.
void write_board_suffix(FILE *out);

// Writes the address of the board's page, for an attribute: the program name, and for a named
// board "?" and its name, URL-encoded.
void write_board_url(FILE *out);

// Writes the board's pair of a query that "=" URLs name, for an attribute: "&amp;board=" and the
// board name, URL-encoded; nothing for the default board.
void write_board_param(FILE *out);

// "Content-type", "<HTML>", "<HEAD>", the charset META line, the title and the phone line; the
// head stays open.
void page_head(const char *title);

// The head line that fits a page to a phone: the viewport as wide as the screen, and rules for
// screens up to 800 px wide only, so that a wider screen lays the page out as it always has.
void phone_head();

// The META line that sends the browser back to the board page after one second.
void refresh_redirect();

// The numbered table of one stored message line, as the board page and the administration
// pages show it: the number cell with the program's picture, then the line without its "*".
// A page starts its run of tables with message_tables_begin: nested puts four spaces before
// each of their lines (the administration pages nest them one level deeper), prog names the
// number cell's picture, and after follows every table. Then message_table writes each one.
// A page that writes nothing between its tables says so with message_tables_in_one_run after
// the begin, and ends the run with message_tables_end: the tables may then reach the page only
// at its end, and their lines must stay where they are until then.
void message_tables_begin(bool nested, const char *prog, const char *after);
void message_tables_in_one_run();
void message_table(const char *number, const char *line);
void message_tables_end();

// The credits footers: the plain form, and the administration form's version line and foot.
void credits_plain();
void credits_admin_version();
void credits_admin_foot();
void credits_board();

// The head's end and the start of a notice's body, in the colour given as six hex digits: the
// notices and a post's answers.
void notice_body_open(const char *bgcolor);

// The end of a page's body and of the page.
void page_end();
