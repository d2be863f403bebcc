// Fuzz target for whole requests in one process: mode words, environment, body and board file.
//
// Input: four header bytes, then ten fields separated by 0x1E bytes (the last one, the board file,
// takes the rest; a missing field is empty):
//   byte 0  the words (value % 9): none, "post", "admin", "rmcookie", a picture (byte 3 picks it),
//           the board W, "post" W, "admin" W, or W split at spaces into up to five words
//   byte 1  bit 0 REMOTE_ADDR unset, bit 1 SCRIPT_NAME set, bit 2 HTTP_COOKIE set, bit 3 REMOTE_HOST
//           set, bit 4 HTTP_USER_AGENT set, bit 5 CONTENT_LENGTH from its field (else the body's
//           length), bit 6 CONTENT_LENGTH unset, bit 7 QUERY_STRING set
//   byte 2  bits 0-2 the board file: 0, 6, 7 a plain file, 1 none, 2 a symbolic link to the file,
//           3 a file with a second name, 4 a directory, 5 an empty file; bit 3 puts it at the default
//           board's name whatever board the words name
//   fields  W, REMOTE_ADDR, SCRIPT_NAME, HTTP_COOKIE, REMOTE_HOST, HTTP_USER_AGENT, CONTENT_LENGTH,
//           QUERY_STRING, body, board file (at most BOARD_CAP bytes)
//
// The program lives in a directory of its own, emptied before each request; the body is standard
// input and the response goes to a memory file. After each request: the request ended through
// bbs_exit without waiting out a lock, no descriptor was left open, no temporary file was left, a
// board that existed still exists, the response starts with its header (or the version banner, or
// is empty), a post that changed the board put its whole message line in, and a board page that
// made or changed the board wrote the default board. A body that holds "@token@" gets in its
// place a delete token that the board as made takes, so that deletions are reached at all.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/fragments.h"
#include "base/state.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/numbers.h"
#include "board/passwd.h"
#include "board/pwhash.h"
#include "entry/dispatch.h"
#include "input/forms.h"
#include "pages/message_line.h"
#include "text.h"

namespace {

constexpr size_t BOARD_CAP = 4096;
constexpr size_t QUERY_CAP = 60000; // the query words buffer refuses longer ones for the whole process
constexpr char SEPARATOR = '\x1e';

void check(bool ok) {
  if (!ok) abort();
}

std::string dir;      // the program's directory
std::string argv0;    // dir + "/bbs.cgi"
int body_fd = -1;     // standard input's memory file
int response_fd = -1; // standard output's memory file

std::vector<std::string> words;
std::vector<char *> argv;
std::string board_at;   // where the board file is made
std::string board_file; // the file holding the board's bytes (the link's target for a link)
std::string original;   // the board's bytes before the request
bool board_made;

// Removes everything in the program's directory (the files, and a board made as a directory).
bool empty_dir() {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (const dirent *e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    const std::string p = dir + "/" + e->d_name;
    if (unlink(p.c_str()) != 0 && rmdir(p.c_str()) != 0) ok = false;
  }
  closedir(d);
  return ok;
}

void remove_dir() {
  if (!empty_dir() || rmdir(dir.c_str()) != 0) fprintf(stderr, "request_fuzz: could not remove %s\n", dir.c_str());
}

void setup() {
  char templ[] = "/dev/shm/bbs-request-fuzz-XXXXXX";
  char templ_tmp[] = "/tmp/bbs-request-fuzz-XXXXXX";
  const char *made = mkdtemp(templ); // in memory, so that every fsync of a rewrite is cheap
  if (made == nullptr) made = mkdtemp(templ_tmp);
  check(made != nullptr);
  dir = made;
  argv0 = dir + "/bbs.cgi";
  atexit(remove_dir);

  body_fd = memfd_create("body", 0);
  response_fd = memfd_create("response", 0);
  check(body_fd >= 0 && response_fd >= 0);
  check(freopen("/dev/null", "w", stdout) != nullptr);
  check(dup2(response_fd, 1) == 1);
}

// No temporary file of a rewrite is left behind.
void check_no_temporary() {
  DIR *d = opendir(dir.c_str());
  check(d != nullptr);
  while (const dirent *e = readdir(d)) {
    const size_t n = strlen(e->d_name);
    check(!(e->d_name[0] == '.' && n > 4 && strcmp(e->d_name + n - 4, ".tmp") == 0));
  }
  closedir(d);
}

bool read_file(const std::string &path, std::string &content) {
  content.clear();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

void write_file(const std::string &path, const std::string &content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0);
  check(write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()));
  close(fd);
}

void set_or_unset(const char *name, bool set, const std::string &value) {
  if (set) {
    setenv(name, value.c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Puts the board where the chosen request looks for it (or at the default board's name).
void make_board(int kind, bool at_default, const std::string &content) {
  board_at = at_default ? dir + "/vovadovu.ini" : std::string(board_path());
  board_file = board_at;
  board_made = true;
  original = content;
  switch (kind) {
  case 1: board_made = false; break;
  case 2:
    board_file = dir + "/real.dat";
    write_file(board_file, content);
    check(symlink("real.dat", board_at.c_str()) == 0);
    break;
  case 3:
    board_file = dir + "/other.dat";
    write_file(board_file, content);
    check(link(board_file.c_str(), board_at.c_str()) == 0);
    break;
  case 4:
    check(mkdir(board_at.c_str(), 0755) == 0);
    board_made = false;
    break;
  case 5:
    original.clear();
    write_file(board_at, original);
    break;
  default: write_file(board_at, content); break;
  }
}

// The new message line that a post writes, for a post made at time t, without its number.
std::string message_line_at(time_t t) {
  char stamp[DATE_STAMP_BUF];
  make_date_stamp(t, stamp, sizeof stamp);
  message_fields f{};
  f.name = bbs_env_name;
  f.email = bbs_env_email;
  f.homepage = bbs_env_homepage;
  f.message = bbs_env_message;
  f.date_stamp = stamp;
  f.program_name = program_name();
  f.remote_host = getenv("REMOTE_HOST");
  f.remote_addr = getenv("REMOTE_ADDR");
  f.user_agent = getenv("HTTP_USER_AGENT");
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  check(out != nullptr);
  write_message_line(out, f);
  check(fclose(out) == 0);
  std::string line(buf, len);
  free(buf);
  return line;
}

// The response opens with its header: at most one Set-Cookie line, then the content type (or the
// 304 status) and the caching lines; or it is the version banner, or nothing at all.
void check_response() {
  char head[8192];
  const ssize_t n = pread(response_fd, head, sizeof head, 0);
  check(n >= 0);
  const std::string r(head, static_cast<size_t>(n));
  if (r.empty() || r.compare(0, strlen(BBS_VERSION_LINE "\n"), BBS_VERSION_LINE "\n") == 0) return;
  size_t at = 0;
  if (r.compare(0, 12, "Set-Cookie: ") == 0) {
    at = r.find('\n');
    check(at != std::string::npos);
    check(r.find('\r') == std::string::npos || r.find('\r') > at);
    at++;
  }
  if (r.compare(at, 26, "Status: 304 Not Modified\n") == 0) {
    at += 26;
  } else {
    // A page, a picture, or the board's feed.
    static const char page[] = "Content-type: text/html; charset=Shift_JIS\n";
    static const char picture[] = "Content-type: image/gif\n";
    static const char feed[] = "Content-type: application/atom+xml; charset=utf-8\n";
    const bool is_page = r.compare(at, sizeof page - 1, page) == 0;
    const bool is_feed = r.compare(at, sizeof feed - 1, feed) == 0;
    check(is_page || is_feed || r.compare(at, sizeof picture - 1, picture) == 0);
    at += is_page ? sizeof page - 1 : is_feed ? sizeof feed - 1 : sizeof picture - 1;
  }
  // Then the protecting and caching lines, each at most once and in this order, and the blank line.
  for (const char *line : {"X-Content-Type-Options: ", "Referrer-Policy: ", "Content-Security-Policy: ",
                           "X-Frame-Options: ", "Cache-Control: ", "ETag: \""}) {
    if (r.compare(at, strlen(line), line) != 0) continue;
    const size_t end = r.find('\n', at);
    check(end != std::string::npos && r.find('\r', at) > end);
    at = end + 1;
  }
  check(r.compare(at, 1, "\n") == 0);
}

std::string default_board() {
  char text[DEFAULT_BOARD_BUF];
  const size_t n = default_board_text(text, sizeof text);
  return std::string(text, n);
}

const char *const pictures[] = {"bg.gif", "side.gif", "pokko.gif", "numberbg.gif"};

// Puts a token for the board in place of every "@token@" of the body (standard input), and the
// new length in CONTENT_LENGTH when that is the body's own.
void put_token(const std::string &body, bool length_of_body) {
  const std::string mark = "@token@";
  if (body.find(mark) == std::string::npos) return;
  static char stored[STORED_VALUE_BUF];
  board_status st = BOARD_OK;
  get_paswd(board_path(), stored, sizeof stored, &st);
  char token[TOKEN_BUF];
  token_make(stored, req.target_file_name, static_cast<long long>(time(nullptr)) + 3600, token);
  const std::string with = replace_all(body, mark, token);
  check(ftruncate(body_fd, 0) == 0);
  check(pwrite(body_fd, with.data(), with.size(), 0) == static_cast<ssize_t>(with.size()));
  check(lseek(0, 0, SEEK_SET) == 0);
  if (length_of_body) {
    // The request has read its variables already: its record gets the new length too.
    setenv("CONTENT_LENGTH", std::to_string(with.size()).c_str(), 1);
    req.content_length = getenv("CONTENT_LENGTH");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) setup();
  if (size < 4) return 0;
  const uint8_t mode = data[0] % 9;
  const uint8_t env = data[1];
  const int board_kind = data[2] & 7;
  const bool at_default = (data[2] & 8) != 0;
  const uint8_t pick = data[3];

  std::vector<std::string> fields;
  const std::string rest(reinterpret_cast<const char *>(data) + 4, size - 4);
  size_t start = 0;
  while (fields.size() < 9) {
    const size_t end = rest.find(SEPARATOR, start);
    if (end == std::string::npos) break;
    fields.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  const bool has_board_field = fields.size() == 9;
  std::string board = has_board_field ? rest.substr(start) : std::string();
  if (!has_board_field) fields.push_back(rest.substr(start));
  fields.resize(9);
  if (board.size() > BOARD_CAP) board.resize(BOARD_CAP);
  const std::string &w = fields[0];
  std::string &query = fields[7];
  const std::string &body = fields[8];
  if (query.size() > QUERY_CAP) query.resize(QUERY_CAP);

  check(empty_dir());
  const int free_fd = dup(0);
  check(free_fd >= 0);
  close(free_fd);

  set_or_unset("REMOTE_ADDR", (env & 1) == 0, fields[1]);
  set_or_unset("SCRIPT_NAME", (env & 2) != 0, fields[2]);
  set_or_unset("HTTP_COOKIE", (env & 4) != 0, fields[3]);
  set_or_unset("REMOTE_HOST", (env & 8) != 0, fields[4]);
  set_or_unset("HTTP_USER_AGENT", (env & 16) != 0, fields[5]);
  set_or_unset("CONTENT_LENGTH", (env & 64) == 0, (env & 32) != 0 ? fields[6] : std::to_string(body.size()));
  set_or_unset("QUERY_STRING", (env & 128) != 0, query);

  check(ftruncate(body_fd, 0) == 0);
  check(pwrite(body_fd, body.data(), body.size(), 0) == static_cast<ssize_t>(body.size()));
  check(dup2(body_fd, 0) == 0);
  check(lseek(0, 0, SEEK_SET) == 0);
  check(ftruncate(response_fd, 0) == 0);
  check(lseek(1, 0, SEEK_SET) == 0);
  clearerr(stdout);

  words.clear();
  words.push_back(argv0);
  switch (mode) {
  case 0: break;
  case 1: words.emplace_back("post"); break;
  case 2: words.emplace_back("admin"); break;
  case 3: words.emplace_back("rmcookie"); break;
  case 4: words.emplace_back(pictures[pick % 4]); break;
  case 5: words.push_back(w.c_str()); break;
  case 6:
    words.emplace_back("post");
    words.push_back(w.c_str());
    break;
  case 7:
    words.emplace_back("admin");
    words.push_back(w.c_str());
    break;
  default:
    for (size_t from = 0; words.size() < 6;) {
      const size_t space = w.find(' ', from);
      words.push_back(w.substr(from, space == std::string::npos ? std::string::npos : space - from).c_str());
      if (space == std::string::npos) break;
      from = space + 1;
    }
    break;
  }
  argv.clear();
  for (std::string &s : words) argv.push_back(s.data());
  argv.push_back(nullptr);

  const time_t before = time(nullptr);
  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  board_made = false;
  // As the FastCGI loop serves each request: the state put back as a new process has it, and the
  // request ended by its return or by bbs_exit's throw.
  serving_many_requests = true;
  request_io io;
  io.environment = environ;
  request_begin(io);
  try {
    choose_request(static_cast<int>(words.size()), argv.data());
    check(std::string(req.file_path) == dir + "/"); // never a board outside the program's directory
    make_board(board_kind, at_default, board);
    put_token(body, (env & 96) == 0);
    dispatch_request();
  } catch (const request_end &) {
  }
  board_release_all();
  serving_many_requests = false;
  const time_t after = time(nullptr);
  fflush(stdout);
  // Nothing else holds a board, so a request never waits out a lock.
  timespec ended{};
  clock_gettime(CLOCK_MONOTONIC, &ended);
  check((ended.tv_sec - started.tv_sec) * 1000 + (ended.tv_nsec - started.tv_nsec) / 1000000 < LOCK_WAIT_MS);

  const int next_fd = dup(0);
  check(next_fd == free_fd); // no descriptor (and so no lock) left open
  close(next_fd);
  check_no_temporary();
  check_response();

  std::string now;
  if (!board_made) {
    // A board made where there was none is the default board, made by the board page.
    if (board_kind == 1 && read_file(board_at, now)) check(req.param == MODE_BOARD && now == default_board());
    return 0;
  }
  struct stat st {};
  check(lstat(board_at.c_str(), &st) == 0);
  if (board_kind == 2) check(S_ISLNK(st.st_mode)); // a link keeps being a link to the same file
  check(read_file(board_file, now));
  if (now == original) return 0;
  if (req.param == MODE_POST) {
    // The new message is in, whole, at the start of a line and numbered.
    bool found = false;
    for (time_t t : {before, after}) {
      const std::string line = message_line_at(t);
      // The line after its "*", and where it stands: right after the number's prefix.
      const std::string after_star = line.substr(1);
      for (size_t at = now.find(after_star); at != std::string::npos && !found; at = now.find(after_star, at + 1)) {
        const size_t line_break = now.rfind('\n', at);
        if (line_break == std::string::npos) continue;
        const long long number = message_number(now.c_str() + line_break + 1);
        char prefix[NUMBER_PREFIX_BUF];
        found = number > 0 && strlen(number_prefix(number, prefix)) == at - line_break - 1;
      }
    }
    check(found);
  } else if (req.param == MODE_BOARD) {
    check(original.size() < SHORT_BOARD && now == default_board());
  } else {
    check(req.param == MODE_ADMIN);
  }
  return 0;
}
