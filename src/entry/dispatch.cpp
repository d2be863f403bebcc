// Entry and dispatch: the program directory, the command-line words, the mode table and the
// order in which the modes are served.
#include "entry/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/helpers.h"
#include "base/response.h"
#include "base/state.h"
#include "bbs_config.h"
#include "board/archive.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/passwd.h"
#include "input/forms.h"
#include "input/query.h"
#include "kanji/kconv.h"
#include "pages/message_line.h"
#include "pages/pages.h"
#include "pages/post_rules.h"

namespace {

constexpr size_t QUERY_WORDS_BUF = 65536; // decoded query words, one NUL after each
constexpr int QUERY_WORDS_MAX = 4;        // argv[0] and three words: three already make a bad request

char query_words[QUERY_WORDS_BUF];           // the words that a server would have passed (scratch)
const char *query_argv[QUERY_WORDS_MAX + 1]; // argv[0] and the first words, then null (scratch)

// The words could not be made from QUERY_STRING: too long for the buffer, or a word holds a NUL
// byte (an escaped "%00"), which would make "b1%00anything" another name of board b1.
constexpr int QUERY_REFUSED = -1;

// A web server that follows CGI/1.1 passes a query string without "=" as command-line words,
// split at "+" and URL-decoded. Some servers pass none, and Apache puts a backslash before every
// shell character of the words it passes ("a~b" arrives as "a\~b"). So whenever QUERY_STRING
// holds such a query, the words are made from it here, the way the standard says, and "?post+x"
// means the same under every server. Returns the count of words with argv[0], or QUERY_REFUSED.
int words_from_query(const char *argv0, const char *query) {
  query_argv[0] = argv0;
  if (strlen(query) >= QUERY_WORDS_BUF) return QUERY_REFUSED;
  int count = 1;
  size_t w = 0;
  const char *start = query_words;
  for (size_t r = 0;; r++) {
    const auto c = static_cast<unsigned char>(query[r]);
    if (c == '+' || c == '\0') {
      query_words[w++] = '\0';
      if (count < QUERY_WORDS_MAX) query_argv[count] = start;
      count++;
      start = query_words + w;
      if (c == '\0') break;
      continue;
    }
    if (c == '%' && hex_digit(static_cast<unsigned char>(query[r + 1])) >= 0 &&
        hex_digit(static_cast<unsigned char>(query[r + 2])) >= 0) {
      const auto d = static_cast<char>(hex_digit(static_cast<unsigned char>(query[r + 1])) * 16 +
                                       hex_digit(static_cast<unsigned char>(query[r + 2])));
      if (d == '\0') return QUERY_REFUSED;
      query_words[w++] = d;
      r += 2;
      continue;
    }
    query_words[w++] = static_cast<char>(c);
  }
  query_argv[count < QUERY_WORDS_MAX ? count : QUERY_WORDS_MAX] = nullptr;
  return count;
}

// Program directory: argv[0] up to and with its last "/", or empty; or the build's own board
// directory (BBS_BOARD_DIR), whatever argv[0] is. A path too long for the buffers is refused
// rather than cut, so that no board file is ever opened at a wrong path.
bool take_program_directory(const char *argv0) {
  static constexpr char BUILT_IN[] = BBS_BOARD_DIR_TEXT;
  if (sizeof BUILT_IN > 1) {
    if (sizeof BUILT_IN - 1 + strlen(DEFAULT_BOARD) > PATH_MAX_LEN) return false;
    memcpy(req.file_path, BUILT_IN, sizeof BUILT_IN);
    return true;
  }
  if (argv0 == nullptr) return true;
  const size_t len = strlen(argv0);
  const char *slash = strrchr(argv0, '/');
  const size_t dir_len = slash != nullptr ? static_cast<size_t>(slash - argv0) + 1 : 0;
  if (len > PATH_MAX_LEN || dir_len + strlen(DEFAULT_BOARD) > PATH_MAX_LEN) return false;
  memcpy(req.file_path, argv0, dir_len);
  req.file_path[dir_len] = '\0';
  return true;
}

bool valid_board(const char *name) { return valid_board_name(strlen(req.file_path), name); }

void set_board(const char *name) { snprintf(req.target_file_name, PATH_BUF, "%s.ini", name); }

int mode_of(int words, const char *const *w) {
  if (words == 0) return MODE_BOARD;
  if (words == 1) {
    if (strcmp(w[1], "post") == 0) return MODE_POST;
    if (strcmp(w[1], "admin") == 0) return MODE_ADMIN;
    if (strcmp(w[1], "rmcookie") == 0) return MODE_RMCOOKIE;
    if (is_picture_name(w[1])) return MODE_IMAGE;
    if (!valid_board(w[1])) return MODE_BAD;
    set_board(w[1]);
    return MODE_BOARD;
  }
  if (words == 2) {
    const bool post = strcmp(w[1], "post") == 0;
    if (!post && strcmp(w[1], "admin") != 0) return MODE_BAD;
    if (!valid_board(w[2])) return MODE_BAD;
    set_board(w[2]);
    return post ? MODE_POST : MODE_ADMIN;
  }
  return MODE_BAD;
}

// A decimal number of at most 18 digits, from 1 on (a message number, a page); 0 for any other text.
long long positive_number(const char *text) {
  long long v = 0;
  size_t n = 0;
  for (; text[n] >= '0' && text[n] <= '9' && n < 18; n++) v = v * 10 + (text[n] - '0');
  return text[n] == '\0' && n > 0 ? v : 0;
}

// The pages that a query holding "=" names. Such a query is never split into words, so that no
// board name can stand for one of its keys: board=NAME picks the board (the default one when
// absent or empty), and the first of no=, archive=, search= and feed= that is there picks the page.
// With none of them, or only other keys, it is the board page of the command-line words, as it
// always was (MODE_WORDS).
constexpr int MODE_WORDS = -1;
int mode_of_query(const char *query) {
  char value[PATH_BUF - 4]; // room for a board name and its ".ini"
  const query_found board = query_value(query, "board", value, sizeof value);
  if (board == QUERY_BAD || board == QUERY_LONG) return MODE_BAD;
  if (board == QUERY_FOUND && value[0] != '\0') {
    if (!valid_board(value)) return MODE_BAD;
    set_board(value);
  }
  const query_found no = query_value(query, "no", value, sizeof value);
  if (no != QUERY_ABSENT) {
    req.want_number = no == QUERY_FOUND ? positive_number(value) : 0;
    return req.want_number > 0 ? MODE_PERMALINK : MODE_BAD;
  }
  const query_found archive = query_value(query, "archive", value, sizeof value);
  if (archive != QUERY_ABSENT) {
    if (archive != QUERY_FOUND || (value[0] != '\0' && !valid_part_name(value))) return MODE_BAD;
    memcpy(req.want_part, value, value[0] == '\0' ? 1 : sizeof req.want_part);
    const query_found page = query_value(query, "page", value, sizeof value);
    const long long wanted = page == QUERY_FOUND ? positive_number(value) : page == QUERY_ABSENT ? 1 : 0;
    req.want_page = wanted <= PAGE_MAX ? static_cast<int>(wanted) : 0; // past any part's last page
    return req.want_page > 0 ? MODE_ARCHIVE : MODE_BAD;
  }
  const query_found search = query_value(query, "search", req.search_words, sizeof req.search_words);
  if (search != QUERY_ABSENT) {
    if (search == QUERY_BAD) return MODE_BAD;
    req.search_long = search == QUERY_LONG;
    const query_found mark = query_value(query, KANJI_MARK_FIELD, req.search_mark, sizeof req.search_mark);
    if (mark == QUERY_BAD) return MODE_BAD;
    req.search_marked = mark != QUERY_ABSENT;
    const query_found from = query_value(query, "from", req.search_from, sizeof req.search_from);
    if (from == QUERY_BAD || from == QUERY_LONG) return MODE_BAD;
    return MODE_SEARCH;
  }
  const query_found feed = query_value(query, "feed", value, sizeof value);
  if (feed != QUERY_ABSENT) return feed == QUERY_FOUND && strcmp(value, FEED_KIND) == 0 ? MODE_FEED : MODE_BAD;
  return board == QUERY_FOUND ? MODE_BOARD : MODE_WORDS;
}

// The posted fields, the administration form's count and the board's settings, as a new process
// has them. Their buffers (the board in notes, the forms in ee_argv and ee_argv_pre, e_argv, the
// cookie) are written by every use before it reads them, and need nothing.
void board_and_form_reset() {
  bbs_env_name = bbs_env_email = bbs_env_homepage = bbs_env_message = bbs_env_cookie = nullptr;
  e_argc = 0;
  settings_reset();
}

} // namespace

void request_begin(const request_io &io) {
  request_start(io);
  board_and_form_reset();
}

void choose_request(int argc, char **argv) {
  req.cgi_argc = argc;
  req.cgi_argv = argv;
  bool refused = false;
  const char *query = req.query_string;
  const bool keyed = query != nullptr && strchr(query, '=') != nullptr;
  if (query != nullptr && query[0] != '\0' && !keyed) {
    const int words = words_from_query(argc > 0 ? argv[0] : nullptr, query);
    refused = words == QUERY_REFUSED;
    req.cgi_argc = refused ? 1 : words;
    req.cgi_argv = query_argv;
    if (refused) query_argv[1] = nullptr;
  }
  snprintf(req.target_file_name, PATH_BUF, "%s", DEFAULT_BOARD);
  req.file_path[0] = '\0';
  if (refused || !take_program_directory(argc > 0 ? argv[0] : nullptr)) {
    req.param = MODE_BAD;
  } else {
    req.param = keyed ? mode_of_query(query) : MODE_WORDS;
    if (req.param == MODE_WORDS) req.param = mode_of(req.cgi_argc > 0 ? req.cgi_argc - 1 : 0, req.cgi_argv);
    if (req.param == MODE_BAD) snprintf(req.target_file_name, PATH_BUF, "%s", DEFAULT_BOARD);
  }
  snprintf(req.board_path, sizeof req.board_path, "%s%s", req.file_path, req.target_file_name);
}

void dispatch_request() {
  // Each form decoder runs once, for its own mode, before anything is written.
  if (req.param == MODE_POST) bbs_get_env_line();
  if (req.param == MODE_ADMIN) get_env_line();
  if (req.param != MODE_POST && req.param != MODE_ADMIN) discard_unused_body();

  if (req.param == MODE_BAD) url_error_page();
  if (req.param == MODE_ADMIN && has_remote_addr()) admin_page();
  if (!has_remote_addr()) version_banner();
  switch (req.param) {
  case MODE_POST: post_page(); break;
  case MODE_RMCOOKIE: rmcookie_page(); break;
  case MODE_IMAGE: image_page(); break;
  case MODE_PERMALINK: permalink_page(); break;
  case MODE_ARCHIVE: archive_page(); break;
  case MODE_SEARCH: search_page(); break;
  case MODE_FEED: feed_page(); break;
  default: board_page(); break;
  }
  fflush(req.out);
  // The usual end of a FastCGI request is a return to its loop: a throw through every frame
  // cost a board page a sixth of its instructions.
  if (!serving_many_requests) bbs_exit();
}

void serve_cgi(int argc, char **argv) {
  request_io io;
  io.environment = environ;
  request_begin(io);
  choose_request(argc, argv);
  dispatch_request();
  bbs_exit(); // not reached: a CGI run ends in dispatch_request
}

void serve_request(const request_io &io, const char *argv0) {
  request_begin(io);
  char *argv[2] = {const_cast<char *>(argv0), nullptr};
  try {
    choose_request(1, argv);
    dispatch_request();
  } catch (const request_end &) {
    // a request that ended early, through bbs_exit
  }
  // What a request that ended early still holds of the boards (descriptors, locks, a temporary
  // file, the signal mask) is given back, as the end of its process would, before the response
  // is finished, so that no lock outlives the response.
  board_release_all();
  fflush(req.out);
}
