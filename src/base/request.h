// The request record: everything that belongs to one request, in one place. A CGI run fills it
// once; a process that serves request after request starts it fresh for each one
// (request_start), so that no request can see what an earlier one left. Each layer keeps its
// part of a request here rather than in variables of its own: a module that gains request
// state gains a field, never a reset.
//
// Starting fresh is one assignment of a new record: every field's value in a new process is its
// initializer below, written once. Large buffers stay out of the record: each is written by every
// use before it is read, and tools/request_state.txt names them, so nothing needs to clear them.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/types.h>

constexpr size_t PATH_BUF = 256;       // size of file_path and target_file_name
constexpr size_t PATH_MAX_LEN = 255;   // longest board file path, ".ini" included
constexpr size_t BOARD_PATH_BUF = 512; // a board path, with room for the temporary file's name

// How the request reaches the program and its answer leaves it, as the entry gives them.
struct request_io {
  char **environment = nullptr; // the request's CGI variables, "NAME=value", ending in null
  FILE *out = nullptr;          // the response
  FILE *err = nullptr;          // the web server's error log
  // Reads up to n bytes of the body into buf, as read(2) does; source is passed back.
  ssize_t (*read_body)(void *source, char *buf, size_t n) = nullptr;
  void *source = nullptr;
};

constexpr int PAGE_MAX = 1000000; // page= beyond it is no page (a part of 120 GB)

struct request {
  // ---- the entry: the request's streams and body -----------------------------------------
  FILE *out = stdout;                                                // every page is written here
  FILE *err = stderr;                                                // every report of a failure goes here
  ssize_t (*read_body)(void *source, char *buf, size_t n) = nullptr; // null: standard input
  void *body_source = nullptr;

  // ---- the CGI variables, each read once at the start (null: not set) --------------------
  const char *remote_addr = nullptr;
  const char *remote_host = nullptr;
  const char *script_name = nullptr;
  const char *query_string = nullptr;
  const char *content_length = nullptr;
  const char *http_cookie = nullptr;
  const char *http_user_agent = nullptr;
  const char *http_if_none_match = nullptr;
  const char *tz = nullptr; // the zone that the cookie's expiry is reckoned in
  const char *https = nullptr;
  const char *http_x_forwarded_for = nullptr; // believed only from a trusted proxy (board/origin.h)
  const char *http_x_forwarded_proto = nullptr;
  const char *trusted_proxies = nullptr; // BBS_TRUSTED_PROXIES, from the server's configuration
  const char *http_host = nullptr;       // the host the visitor asked for, which names the feed's entries
  const char *server_name = nullptr;     // the server's own name, for a request without a Host

  // ---- the visitor's origin (board/origin.h), found once the board's settings are read ----
  bool origin_found = false;
  bool origin_reported = false; // origin holds what a trusted proxy reported
  char origin[64] = {};

  // ---- the limits on costly steps (board/limits.h) ----------------------------------------
  int limits_fd = -1;            // holds the slots of a costly step under way
  off_t limits_record = -1;      // the budget record that it took a step from
  off_t limits_known_at = -1;    // the record that would make its origin known to its board
  uint64_t limits_known_tag = 0; // and the tag of board and origin that it would hold

  // ---- the dispatcher: the mode, the words and the board ---------------------------------
  int param = 0;                         // the request mode, a bbs_mode (base/state.h)
  int cgi_argc = 0;                      // command-line words, argv[0] included
  const char *const *cgi_argv = nullptr; // the words themselves (from argv or QUERY_STRING)
  char file_path[PATH_BUF] = {};         // program directory with its final "/", or empty
  char target_file_name[PATH_BUF] = {};  // "vovadovu.ini" or the board name + ".ini"
  char board_path[BOARD_PATH_BUF] = {};  // file_path and target_file_name, once both are set

  // ---- the pages that "=" URLs name (input/query.h), as the dispatcher read them -------
  long long want_number = 0;    // no=: the message whose permalink this is
  int want_page = 1;            // page=: the page of a part, from 1 (0: none, PAGE_MAX at most)
  bool search_marked = false;   // kanji= was there
  bool search_long = false;     // search= did not fit search_words
  char want_part[8] = {};       // archive=: the part ("YYYY-MM"), empty for the index
  char search_from[32] = {};    // from=: where a search goes on (pages/search.h), empty from the start
  char search_words[1024] = {}; // search=: the words as the browser sent them, in any code
  char search_mark[16] = {};    // kanji=: the posting form's known text, which tells their code

  // ---- the response's header lines (base/response.h) --------------------------------------
  const char *set_cookie = nullptr;    // null: no Set-Cookie line
  const char *page_policy = nullptr;   // the board owner's Content-Security-Policy; null: the default
  const char *cache_control = nullptr; // null: no Cache-Control line
  uint64_t etag = 0;
  bool etag_set = false;
  bool cookie_secure = false; // the cookie goes over HTTPS only
  bool admin_answer = false;  // an administration page: the strict policy, never framed

  // ---- the converter's codes (kanji/kconv.h): kept from call to call ----------------------
  int kconv_in = 0;  // configured input code: 0 guess, 1 Shift_JIS, 2 EUC-JP
  int kconv_out = 1; // output code: 1 Shift_JIS, 2 EUC-JP, 3 JIS

  // ---- the board file in memory (board/inifile.h) -----------------------------------------
  bool notes_truncated = false; // the board file holds more than is read
  bool lines_unsplit = false;   // the last split line still holds line breaks

  // ---- the board being read or rewritten (board/boardfile.h) ------------------------------
  int board_fd = -1;                      // the board being rewritten, locked exclusively
  int turn_fd = -1;                       // its lock file, holding this writer's turn in its queue
  long long turn = -1;                    // the number of that turn
  bool board_writable = false;            // board_fd was opened read-write
  bool new_overflow = false;              // the new content did not fit
  int read_status = 0;                    // why the last open for reading failed, a board_status
  int temp_fd = -1;                       // the temporary file that the new content goes to; -1: in memory
  size_t new_len = 0;                     // bytes of new content composed so far
  size_t chunk_len = 0;                   // new content not yet written to the temporary file
  off_t temp_written = 0;                 // bytes written to the temporary file so far
  const char *failed_step = nullptr;      // a step before the commit that failed; the commit reports it
  const char *failed_path = nullptr;      // the path it failed on
  int failed_errno = 0;                   // and its errno
  bool mask_held = false;                 // signals are blocked, and saved_mask is to be put back
  sigset_t saved_mask{};                  // the signal mask from before the exclusive lock was taken
  int open_reads[4] = {-1, -1, -1, -1};   // boards open for reading, closed at the request's end
  char board_at[BOARD_PATH_BUF] = {};     // the path of the board being rewritten
  char temp_at[BOARD_PATH_BUF + 16] = {}; // and of its temporary file

  // ---- the posted author's cookie being built (input/forms.h) -----------------------------
  size_t cookie_used = 0; // bytes of cookie written so far

  // ---- the message tables of a page (base/fragments.h) ------------------------------------
  size_t table_len = 0;            // bytes gathered for the next write
  const char *part_head = nullptr; // the run's composed rows and their lengths
  size_t head_len = 0;
  const char *part_number = nullptr;
  size_t number_len = 0;
  const char *part_line = nullptr;
  size_t line_len = 0;
  const char *part_tail = nullptr;
  size_t tail_len = 0;
  const char *table_prog = nullptr; // the program's name and what follows each table
  size_t prog_len = 0;
  const char *table_after = nullptr;
  size_t after_len = 0;
  bool tables_direct = false; // written from where they lie, by writev (base/fragments.cpp)
  int direct_tables = 0;      // tables gathered for the next writev

  // ---- the administration pages (pages/admin.cpp) -----------------------------------------
  // A new password's hash and the token of one administrator's login: never left for a later
  // request, of whoever it is, to find.
  char new_hash[128] = {};
  char login_token[160] = {};
  unsigned seen_mask = 0; // slots of the message list's digest table in use, less one
};

extern request req; // the request being served

// Starts the record afresh for one request: a new record, the io's streams and body, and every
// CGI variable read from its environment.
void request_start(const request_io &io);
