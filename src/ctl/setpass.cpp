// bbsctl passwd: a board's administrator password set from the shell, with the same hash and
// the same locked rewrite as the administration pages.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "base/io.h"
#include "base/state.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/passwd.h"
#include "board/pwhash.h"
#include "ctl/ctl.h"

namespace {

constexpr size_t PASSWORD_BUF = 1024; // a password of up to PASSWORD_BUF - 1 bytes

char typed[PASSWORD_BUF];   // the password
char retyped[PASSWORD_BUF]; // the same typed again at the terminal
char hash[PWHASH_BUF];

const int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT}; // signals that must not leave echo off

int echo_fd = -1; // the terminal whose echo is off, or -1
struct termios echo_saved;

void restore_and_die(int sig) {
  if (echo_fd >= 0) tcsetattr(echo_fd, TCSAFLUSH, &echo_saved);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool echo_off(int fd) {
  struct termios t {};
  if (tcgetattr(fd, &t) != 0) return false;
  echo_saved = t;
  for (const int sig : CAUGHT) signal(sig, restore_and_die);
  signal(SIGTSTP, SIG_IGN); // a stopped job would leave the shell without echo
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  echo_fd = fd;
  if (tcsetattr(fd, TCSAFLUSH, &t) == 0) return true;
  echo_fd = -1;
  return false;
}

void echo_on() {
  if (echo_fd < 0) return;
  tcsetattr(echo_fd, TCSAFLUSH, &echo_saved);
  echo_fd = -1;
  for (const int sig : CAUGHT) signal(sig, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
}

void say(int fd, const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// One line without its LF into buf; -1 at the end of input with nothing read. *too_long tells
// that the line did not fit; the rest of it is read and dropped.
long read_line(int fd, char *buf, size_t size, bool *too_long) {
  size_t n = 0;
  bool any = false;
  *too_long = false;
  for (;;) {
    char c = 0;
    if (read_whole_fd(fd, &c, 1) != 1) break;
    any = true;
    if (c == '\n') break;
    if (n + 1 < size) {
      buf[n++] = c;
    } else {
      *too_long = true;
    }
  }
  buf[n] = '\0';
  return any ? static_cast<long>(n) : -1;
}

// Why a password cannot be used, or null. The admin page's form is the only other way in: what
// it cannot send, the owner could never log in with.
const char *refusal(const char *pw, long len, bool too_long) {
  if (too_long) return "it is longer than 1023 bytes";
  if (len <= 0) return "it is empty, and an empty password lets anyone take over the board's administration";
  for (long k = 0; k < len; k++) {
    const auto c = static_cast<unsigned char>(pw[k]);
    if (c == ' ')
      return "it holds a space, which the admin page's form cannot send, so it could never be entered there";
    if (c == '+')
      return "it holds \"+\", where the admin page splits its form values, so it could never be entered there";
    if (c == '\r' || c == '\n') return "it holds a line break, which the admin page's form drops";
    if (c == '%') return "it holds \"%\", which starts an escape in what the admin page's form sends";
    if (c < 0x20 || c == 0x7F) return "it holds a control character, which cannot be typed into the admin page";
    if (c >= 0x80)
      return "it holds non-ASCII characters: the admin page sends them in Shift_JIS, which need not be the bytes "
             "typed here; set such a password on the admin page itself";
  }
  return nullptr;
}

bool refused(const char *pw, long len, bool too_long) {
  const char *why = refusal(pw, len, too_long);
  if (why == nullptr) return false;
  fprintf(stderr, "bbsctl: password refused: %s; nothing was changed\n", why);
  return true;
}

void forget() {
  explicit_bzero(typed, sizeof typed);
  explicit_bzero(retyped, sizeof retyped);
  explicit_bzero(hash, sizeof hash);
}

// The password from standard input: one line, no second one.
bool password_from_stdin() {
  const bool tty = isatty(0) != 0;
  if (tty) {
    if (!echo_off(0)) {
      fputs("bbsctl: cannot turn off the echo of standard input\n", stderr);
      return false;
    }
    say(2, "Password: ");
  }
  bool too_long = false;
  const long len = read_line(0, typed, sizeof typed, &too_long);
  if (tty) say(2, "\n");
  echo_on();
  if (len < 0) {
    fputs("bbsctl: no password on standard input; nothing was changed\n", stderr);
    return false;
  }
  return !refused(typed, len, too_long);
}

// The password typed twice at the terminal without echo.
bool password_from_terminal(const char *shown) {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    fprintf(stderr, "bbsctl: no terminal to read the password from (%s): use --stdin\n", strerror(errno));
    return false;
  }
  if (!echo_off(tty)) {
    fputs("bbsctl: cannot turn off the terminal's echo\n", stderr);
    close(tty);
    return false;
  }
  char prompt[PATH_BUF + 32];
  snprintf(prompt, sizeof prompt, "New password for %s: ", shown);
  say(tty, prompt);
  bool too_long = false;
  const long len = read_line(tty, typed, sizeof typed, &too_long);
  say(tty, "\n");
  bool good = len >= 0 && !refused(typed, len, too_long);
  if (len < 0) fputs("bbsctl: no password given; nothing was changed\n", stderr);
  if (good) {
    say(tty, "Type it again: ");
    bool again_too_long = false;
    const long again = read_line(tty, retyped, sizeof retyped, &again_too_long);
    say(tty, "\n");
    good = again == len && !again_too_long && memcmp(typed, retyped, static_cast<size_t>(len)) == 0;
    if (!good) fputs("bbsctl: the two passwords differ; nothing was changed\n", stderr);
  }
  echo_on();
  close(tty);
  return good;
}

// The board file's name from the board name, with the program's own checks: no "..", no "/",
// and a full path of at most PATH_MAX_LEN bytes.
bool board_file_of(const char *dir, const char *board, char *file, size_t size) {
  if (board == nullptr) {
    snprintf(file, size, "%s", DEFAULT_BOARD);
  } else if (board[0] == '\0') {
    fputs("bbsctl: the board name is empty\n", stderr);
    return false;
  } else if (!board_name_stays_in_directory(board)) {
    fprintf(stderr, "bbsctl: bad board name \"%s\": it may not hold \"..\" or \"/\"\n", board);
    return false;
  } else if (snprintf(file, size, "%s.ini", board) >= static_cast<int>(size)) {
    fprintf(stderr, "bbsctl: the board name \"%.32s...\" is too long\n", board);
    return false;
  }
  // The server names the program by its full path, and the program measures the board's path so.
  char real[PATH_MAX + 1];
  const char *base = realpath(dir, real) != nullptr ? real : dir;
  if (!board_path_fits(strlen(base) + 1, board != nullptr ? board : BBS_NAME)) {
    fprintf(stderr, "bbsctl: the path of %s/%s is longer than %zu bytes, which the program refuses\n", base, file,
            PATH_MAX_LEN);
    return false;
  }
  return true;
}

board_status set_hash(const char *path) {
  // An interrupt in the middle of the rewrite would leave its temporary file behind.
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  for (const int sig : CAUGHT) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  const board_status st = change_paswd(path, hash);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return st;
}

} // namespace

int ctl_board_path(const char *dir, const char *board, char *path, size_t size) {
  char file[PATH_BUF];
  if (!board_file_of(dir, board, file, sizeof file)) return 2;
  if (!ctl_join(path, size, dir, file)) {
    fputs("bbsctl: the path of the board file is too long\n", stderr);
    return 2;
  }
  struct stat board_stat {};
  if (stat(path, &board_stat) != 0) {
    const int err = errno;
    fprintf(stderr, "bbsctl: no board file %s (%s)", path, strerror(err));
    if (board == nullptr && err == ENOENT) fputs(": the first view of the board creates it", stderr);
    if (board != nullptr && err == ENOENT && strlen(board) > 4 && strcmp(board + strlen(board) - 4, ".ini") == 0)
      fputs(": give the board name without \".ini\"", stderr);
    fputs("\n", stderr);
    return 1;
  }
  if (!S_ISREG(board_stat.st_mode)) {
    fprintf(stderr, "bbsctl: %s is not a regular file\n", path);
    return 1;
  }
  return 0;
}

int ctl_read_board(const char *dir, const char *board, ctl_board &r) {
  const int bad = ctl_board_path(dir, board, r.path, sizeof r.path);
  if (bad != 0) return bad;
  r.fd = board_open_read(r.path);
  if (r.fd < 0) {
    fprintf(stderr, "bbsctl: cannot read %s: %s\n", r.path,
            board_read_status() == BOARD_BUSY ? "it stayed locked by a rewrite; try again" : strerror(errno));
    return 1;
  }
  r.nread = read_inifile(r.fd);
  r.b = split_loaded(r.nread);
  get_bbs_settings(r.b.count, -1);
  return 0;
}

int ctl_rewrite_failed(const char *path, board_status st) {
  switch (st) {
  case BOARD_OK: return 0;
  case BOARD_MISSING:
    fprintf(stderr, "bbsctl: cannot open %s to rewrite it: run bbsctl as a user who may write the board files\n", path);
    return 1;
  case BOARD_BUSY:
    fprintf(stderr, "bbsctl: %s stayed locked by another rewrite; nothing was changed: try again\n", path);
    return 1;
  case BOARD_FAILED:
  case BOARD_STALE: break;
  }
  fprintf(stderr, "bbsctl: %s could not be rewritten and is unchanged%s\n", path,
          access(path, W_OK) != 0 ? ": run bbsctl as a user who may write the board files" : "");
  return 1;
}

int ctl_passwd(const char *dir, const char *board, bool from_stdin) {
  const char *shown = board != nullptr ? board : BBS_NAME;
  char path[CTL_PATH_BUF];
  const int bad = ctl_board_path(dir, board, path, sizeof path);
  if (bad != 0) return bad;

  const bool have = from_stdin ? password_from_stdin() : password_from_terminal(shown);
  if (!have) {
    forget();
    return 1;
  }
  if (!pwhash_make(typed, hash)) {
    forget();
    fputs("bbsctl: the password could not be hashed (out of memory?); nothing was changed\n", stderr);
    return 1;
  }
  const board_status st = set_hash(path);
  forget();
  if (st != BOARD_OK) return ctl_rewrite_failed(path, st);
  printf("password set for %s\n", shown);
  return 0;
}
