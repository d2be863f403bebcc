// What every layer reads of the request besides its record (base/request.h): the modes, the
// default board, the board-name rule, the names a page is written with, and the end of a
// request.
#pragma once

#include <cstddef>
#include <ctime>

#include "base/request.h"

// The request modes, chosen once from the command-line words.
enum bbs_mode {
  MODE_BOARD = 0,     // board page
  MODE_POST = 1,      // post a message
  MODE_ADMIN = 2,     // administration pages
  MODE_RMCOOKIE = 3,  // remove the remembered-author cookie
  MODE_IMAGE = 4,     // one of the built-in pictures
  MODE_BAD = 5,       // bad request: URL parameter error page
  MODE_PERMALINK = 6, // no=N: one message by its number, on the board or in its archive
  MODE_ARCHIVE = 7,   // archive=: the archive's index, or archive=YYYY-MM one of its parts
  MODE_SEARCH = 8,    // search=WORDS: the word search of the board and its archive
  MODE_FEED = 9,      // feed=atom: the board's Atom feed
};

// A macro, so that it is joined with other literals at compile time.
#define BBS_NAME "vovadovu"             // the default board's name and the cookie's name
extern const char *const DEFAULT_BOARD; // BBS_NAME ".ini"

// Ends the request: flushes the response and exits with status 0; or, in a process that serves
// many requests, throws request_end to the loop that serves them.
[[noreturn]] void bbs_exit();

// What bbs_exit throws while serving_many_requests is set: a request ended, the process goes on.
// Thrown rather than jumped over, so that every frame between the page and the loop is unwound.
struct request_end {};

// Set by a loop that serves request after request in one process (the FastCGI loop, the request
// fuzz target, the state check); a CGI request leaves it false and ends the process in bbs_exit.
extern bool serving_many_requests;

// Reads up to n bytes of the request's body, as read(2) does: standard input for a CGI request,
// the request's own stream for a FastCGI one.
ssize_t request_body_read(char *buf, size_t n);

// True when the request came through a web server (REMOTE_ADDR set, even empty).
inline bool has_remote_addr() { return req.remote_addr != nullptr; }

// The full path of the board file: file_path followed by target_file_name.
inline const char *board_path() { return req.board_path; }

// The program's own file name: the last component of SCRIPT_NAME, else of argv[0].
const char *program_name();

// The last component of SCRIPT_NAME, or null when it is not set (no fall-back to argv[0]).
const char *script_program_name();

// True when target_file_name names the default board.
bool is_default_board();

// The board-name rule: a name without ".." or "/" (it stays in the program's directory)...
bool board_name_stays_in_directory(const char *name);
// ...whose file, the name and ".ini", has a full path of at most PATH_MAX_LEN bytes in a
// directory whose path, with its final "/", is dir_len bytes long.
bool board_path_fits(size_t dir_len, const char *name);
bool valid_board_name(size_t dir_len, const char *name); // both

// The broken-down local time of t in the request's zone (TZ), as localtime_r gives it in a
// process started with that zone; false when there is none.
bool request_local_time(time_t t, struct tm *out);
