// The pages that serve each request mode, and the notices that end a request.
#pragma once

void board_page();                 // mode 0: the board page
void post_page();                  // mode 1: posting a message
[[noreturn]] void admin_page();    // mode 2: the administration pages
[[noreturn]] void rmcookie_page(); // mode 3: the cookie removal page
void image_page();                 // mode 4: one of the built-in pictures (pages/image.cpp)
void permalink_page();             // mode 6: one message by its number (pages/archive_page.cpp)
void archive_page();               // mode 7: the archive's index or one of its parts (pages/archive_page.cpp)
void search_page();                // mode 8: the word search (pages/search.cpp)
void feed_page();                  // the board's Atom feed (pages/feed.cpp)

// The query of the feed's URL, after the program name and "?"; a named board's pair follows it
// (write_board_param). Macros, so that they are joined with other literals at compile time.
#define FEED_KIND "atom"
#define FEED_QUERY "feed=" FEED_KIND

// True when the word names one of the pictures ("bg.gif", "side.gif", "pokko.gif", "numberbg.gif").
bool is_picture_name(const char *word);

// The notices (pages/notice.cpp), each of which ends the request: a body in one colour with the
// version and the credits, a rule, and a line of large text.

// The colour of every notice that something failed, and of a refused post's answer.
inline constexpr char FAILURE_COLOUR[] = "FF7F7F";

// A whole notice page: head, optional refresh back to the board, and the body.
[[noreturn]] void notice_page(const char *bgcolor, const char *text, bool with_refresh);

// A failure: the whole page (nothing has been written yet), or its body after a head already
// written.
[[noreturn]] void failure_page(const char *text);
[[noreturn]] void failure_body(const char *text);

[[noreturn]] void url_error_page();    // the request names no page
[[noreturn]] void open_failure_page(); // the board file cannot be opened
// The board was not changed: the lock could not be had (a whole page), or a write step failed
// (after a head already written).
[[noreturn]] void board_busy_page();
[[noreturn]] void board_unchanged_body();
// The administration pages' answer to a form they do not know, whose line has always been left
// open.
[[noreturn]] void unknown_form_page();

// The version banner written outside a web server.
[[noreturn]] void version_banner();
