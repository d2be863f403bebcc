// bbsctl check: a board installation examined as the web server's user sees it.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "base/io.h"
#include "base/state.h"
#include "board/archive.h"
#include "board/boardfile.h"
#include "board/digest.h"
#include "board/inifile.h"
#include "board/limits.h"
#include "board/lock.h"
#include "board/numbers.h"
#include "board/passwd.h"
#include "board/pwhash.h"
#include "board/settings.h"
#include "ctl/ctl.h"

namespace {

constexpr int GROUPS_MAX = 1024; // groups of the user that are looked at
constexpr int NAMES_MAX = 4096;  // board and temporary files that are examined
constexpr size_t NAME_BUF = 256; // a file name in the directory
constexpr size_t USER_BUF = 64;

constexpr unsigned MAY_READ = 4;
constexpr unsigned MAY_WRITE = 2;
constexpr unsigned MAY_EXEC = 1;

// The user the checks are made for: the permissions are worked out from the mode bits, since the
// tool itself may run as root, which passes every access() test.
uid_t user_uid;
gid_t user_gids[GROUPS_MAX];
int user_ngids;
char user_name[USER_BUF];

char dir_path[CTL_PATH_BUF];
char dir_real[PATH_MAX + 1]; // the directory as the server names it, for the program's path limit
struct stat dir_stat;
bool dir_enter;    // the user can reach files in the directory
bool dir_writable; // the user can create and rename files there

char boards[NAMES_MAX][NAME_BUF];
int board_count;
char temps[NAMES_MAX][NAME_BUF];
int temp_count;
bool names_dropped;

int problem_count;
int warning_count;
bool public_checks; // the boards are public: their defences that are off are warnings

char line_chunk[1 << 16]; // the part of a board past what read_inifile loads, counted in pieces

__attribute__((format(printf, 2, 0))) void finding(const char *kind, const char *format, va_list args) {
  printf("%s: ", kind);
  vprintf(format, args);
  putchar('\n');
}

__attribute__((format(printf, 1, 2))) void ok(const char *format, ...) {
  va_list args;
  va_start(args, format);
  finding("ok", format, args);
  va_end(args);
}

__attribute__((format(printf, 1, 2))) void warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  finding("warning", format, args);
  va_end(args);
  warning_count++;
}

__attribute__((format(printf, 1, 2))) void problem(const char *format, ...) {
  va_list args;
  va_start(args, format);
  finding("problem", format, args);
  va_end(args);
  problem_count++;
}

bool in_user_groups(gid_t g) {
  for (int k = 0; k < user_ngids; k++)
    if (user_gids[k] == g) return true;
  return false;
}

// What the kernel would allow the user: the owner's bits for the owner, the group's for a member,
// the others' for anyone else; root reads and writes anything and executes what has any x bit.
bool user_may(const struct stat &st, unsigned want) {
  if (user_uid == 0) {
    if ((want & MAY_EXEC) == 0 || S_ISDIR(st.st_mode)) return true;
    return (st.st_mode & 0111) != 0;
  }
  unsigned bits = 0;
  if (st.st_uid == user_uid) {
    bits = (st.st_mode >> 6) & 7u;
  } else if (in_user_groups(st.st_gid)) {
    bits = (st.st_mode >> 3) & 7u;
  } else {
    bits = st.st_mode & 7u;
  }
  return (bits & want) == want;
}

bool ends_with(const char *s, const char *tail) {
  const size_t n = strlen(s);
  const size_t t = strlen(tail);
  return n >= t && strcmp(s + n - t, tail) == 0;
}

// Takes the user by name, or else the owner of the program (or of the directory when the
// program is missing); false for an unknown name.
bool take_user(const char *name, const char *program) {
  const struct passwd *pw = nullptr;
  bool by_owner = false;
  uid_t owner = 0;
  gid_t owner_gid = 0;
  if (name != nullptr) {
    pw = getpwnam(name);
    if (pw == nullptr) {
      fprintf(stderr, "bbsctl: no such user: %s\n", name);
      return false;
    }
  } else {
    struct stat st {};
    if (stat(program, &st) == 0) {
      owner = st.st_uid;
      owner_gid = st.st_gid;
    } else {
      owner = dir_stat.st_uid;
      owner_gid = dir_stat.st_gid;
    }
    by_owner = true;
    pw = getpwuid(owner);
  }
  if (pw != nullptr) {
    user_uid = pw->pw_uid;
    snprintf(user_name, sizeof user_name, "%s", pw->pw_name);
    int n = GROUPS_MAX;
    if (getgrouplist(pw->pw_name, pw->pw_gid, user_gids, &n) < 0) n = GROUPS_MAX; // the first ones
    user_ngids = n < 0 ? 0 : (n > GROUPS_MAX ? GROUPS_MAX : n);
  } else {
    user_uid = owner;
    snprintf(user_name, sizeof user_name, "uid %u", static_cast<unsigned>(owner));
    user_gids[0] = owner_gid;
    user_ngids = 1;
  }
  if (by_owner && user_uid == 0) {
    warning("checking as root, the owner of %s, which may read and write anything: give the web server's "
            "user with --user USER",
            program);
  } else {
    ok("checking as user %s (uid %u)%s", user_name, static_cast<unsigned>(user_uid),
       by_owner ? ", the owner of bbs.cgi" : "");
  }
  return true;
}

// Every directory above the board directory must let the user pass, or the server cannot reach
// the program at all; the first one that does not is reported.
void check_ancestors() {
  if (dir_real[0] != '/') return;
  char real[PATH_MAX + 1];
  snprintf(real, sizeof real, "%s", dir_real);
  for (size_t k = 1; real[k] != '\0'; k++) {
    if (real[k] != '/') continue;
    real[k] = '\0';
    struct stat st {};
    const bool blocked = stat(real, &st) == 0 && !user_may(st, MAY_EXEC);
    if (blocked) {
      problem("%s cannot pass through %s (no search permission): the web server cannot reach %s", user_name, real,
              dir_path);
      return;
    }
    real[k] = '/';
  }
  struct stat root {};
  if (stat("/", &root) == 0 && !user_may(root, MAY_EXEC))
    problem("%s cannot pass through / (no search permission)", user_name);
}

void check_program(const char *program) {
  struct stat st {};
  if (stat(program, &st) != 0) {
    problem("%s is missing: %s", program, strerror(errno));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    problem("%s is not a regular file", program);
    return;
  }
  if (!user_may(st, MAY_EXEC)) {
    problem("%s is not executable by %s", program, user_name);
  } else {
    ok("%s is present and executable by %s", program, user_name);
  }
  if ((st.st_mode & S_IWOTH) != 0) warning("%s is writable by everyone: anyone could replace the program", program);
}

bool read_only_fs(const char *path) {
  struct statvfs fs {};
  return statvfs(path, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// A file that the program keeps beside the boards for itself: the limits file of the password
// checks (board null), or the lock file that queues the writers of board. The program makes it
// where it may write the directory; where it may not, it must be made for it, as a board file is.
// A lock file that does not fit (board/lock.h) is left alone by the program however it came, so
// it is named wherever it is.
void check_kept_file(const char *path, const char *board) {
  char lost[CTL_PATH_BUF + 128];
  if (board == nullptr) {
    snprintf(lost, sizeof lost,
             "password checks are limited one at a time per board only, without the site's and the origins' limits");
  } else {
    snprintf(lost, sizeof lost,
             "posts to %s that come at once are written in no set order, and some wait far longer than others", board);
  }
  struct stat st {};
  const bool there = (board == nullptr ? stat(path, &st) : lstat(path, &st)) == 0;
  if (there && board != nullptr && !lock_file_fits(st)) {
    warning("%s is no lock file of the program's (a link, a file of several names, or one with content), which it "
            "leaves alone: %s (remove it; where the program may not make it, make it as a board file)",
            path, lost);
    return;
  }
  if (there && S_ISREG(st.st_mode) && user_may(st, MAY_READ | MAY_WRITE)) {
    if (board == nullptr) ok("%s is readable and writable by %s", path, user_name);
    return;
  }
  if (!there && dir_writable) return; // the program makes it
  warning("%s is missing or not writable by %s: %s (make it as a board file: touch %s, writable for %s)", path,
          user_name, lost, path, user_name);
}

// The limits file keeps the site's secret of the posters' IDs: nobody but the server's user (and
// the file's owner) may read it, or the IDs of every board could be traced back to addresses.
void check_limits_secrecy() {
  char path[CTL_PATH_BUF];
  struct stat st {};
  if (!ctl_join(path, sizeof path, dir_path, LIMITS_FILE) || stat(path, &st) != 0) return;
  if ((st.st_mode & S_IROTH) != 0 || ((st.st_mode & S_IRGRP) != 0 && st.st_uid == user_uid))
    warning("%s is readable by others than %s: it holds the secret of the posters' IDs of the day, from which "
            "their addresses could be traced (chmod go-r %s, or g-r where its group is not %s's)",
            path, user_name, path, user_name);
}

void check_directory() {
  const bool rofs = read_only_fs(dir_path);
  dir_enter = user_may(dir_stat, MAY_EXEC);
  dir_writable = dir_enter && user_may(dir_stat, MAY_WRITE) && !rofs;
  const bool readable = user_may(dir_stat, MAY_READ);
  if (!dir_enter) problem("%s cannot enter %s (no search permission): no board can be opened", user_name, dir_path);
  if (rofs) {
    warning("%s is on a read-only file system: no board can be written", dir_path);
  } else if (dir_enter && !dir_writable) {
    warning("%s is not writable by %s: boards are rewritten in place, without the safe replacement through a "
            "temporary file, and no board file can be created there",
            dir_path, user_name);
    char limits[CTL_PATH_BUF];
    if (ctl_join(limits, sizeof limits, dir_path, LIMITS_FILE)) check_kept_file(limits, nullptr);
  }
  if (!readable) warning("%s is not readable by %s", dir_path, user_name);
  if (dir_enter && dir_writable && readable) ok("%s is readable and writable by %s", dir_path, user_name);
  check_limits_secrecy();
  if ((dir_stat.st_mode & S_IWOTH) != 0 && (dir_stat.st_mode & S_ISVTX) == 0)
    warning("%s is writable by everyone: anyone could replace the program and the boards", dir_path);
}

int compare_names(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

// The board files (*.ini) and the temporary files that an interrupted rewrite left (.*.ini.tmp).
bool list_directory() {
  DIR *d = opendir(dir_path);
  if (d == nullptr) {
    problem("cannot list %s: %s", dir_path, strerror(errno));
    return false;
  }
  board_count = temp_count = 0;
  names_dropped = false;
  for (const dirent *e = readdir(d); e != nullptr; e = readdir(d)) {
    const char *name = e->d_name;
    if (strlen(name) >= NAME_BUF) continue;
    if (ends_with(name, ".ini")) {
      if (board_count < NAMES_MAX) {
        snprintf(boards[board_count++], NAME_BUF, "%s", name);
      } else {
        names_dropped = true;
      }
    } else if (name[0] == '.' && ends_with(name, ".ini.tmp")) {
      if (temp_count < NAMES_MAX) {
        snprintf(temps[temp_count++], NAME_BUF, "%s", name);
      } else {
        names_dropped = true;
      }
    }
  }
  closedir(d);
  qsort(boards, static_cast<size_t>(board_count), NAME_BUF, compare_names);
  qsort(temps, static_cast<size_t>(temp_count), NAME_BUF, compare_names);
  if (names_dropped)
    warning("%s holds more than %d board or temporary files: only the first are examined", dir_path, NAMES_MAX);
  return true;
}

// Counts lines the way the program splits them; a last line without a break counts too.
struct line_count {
  long breaks = 0;
  line_breaks scan;
  bool open_line = false; // bytes since the last break
};

void count_lines(line_count &lc, const char *data, size_t n) {
  for (size_t k = 0; k < n; k++) {
    switch (lc.scan.take(static_cast<unsigned char>(data[k]))) {
    case line_breaks::PAIR: break;
    case line_breaks::BREAK:
      lc.breaks++;
      lc.open_line = false;
      break;
    case line_breaks::TEXT: lc.open_line = true; break;
    }
  }
}

// The whole board's lines: what read_inifile loaded, then the rest of the file from the offset.
long board_lines(int fd, int nread) {
  line_count lc;
  count_lines(lc, notes, static_cast<size_t>(nread));
  auto at = static_cast<off_t>(nread);
  for (;;) {
    const size_t n = pread_whole(fd, line_chunk, sizeof line_chunk, at);
    count_lines(lc, line_chunk, n);
    at += static_cast<off_t>(n);
    if (n < sizeof line_chunk) break;
  }
  return lc.breaks + (lc.open_line ? 1 : 0);
}

bool is_digest(const char *s) {
  size_t n = 0;
  for (; s[n] != '\0'; n++) {
    const auto c = static_cast<unsigned char>(s[n]);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return n == DIGEST_LEN;
}

// After check_content has read the board's settings: one warning for each defence that is off,
// and for each choice that publishes what a poster may want kept.
void check_defences(const char *path, const char *name, int count) {
  char board[NAME_BUF];
  snprintf(board, sizeof board, "%s", name);
  board[strlen(board) - 4] = '\0'; // the board name: the file name without ".ini"
  const bool named = strcmp(name, DEFAULT_BOARD) != 0;
  for (const board_setting &s : BOARD_SETTINGS) {
    char number[NUMBER_BUF];
    const bool set = last_setting_value(count, s.key) != nullptr;
    if (s.is_defence() && setting_in_force(s, number) == nullptr) {
      warning("%s: %s is %s: %s (to turn it on: bbsctl set %s %s %s%s%s)", path, s.key, set ? "off" : "not set", s.risk,
              dir_path, s.key, s.suggested, named ? " --board " : "", named ? board : "");
    } else if (s.exposes != nullptr && *s.number < s.on) {
      warning("%s: %s is %s%s: %s (to change it: bbsctl set %s %s %s%s%s)", path, s.key, setting_in_force(s, number),
              set ? "" : " (not set)", s.exposes, dir_path, s.key, s.suggested, named ? " --board " : "",
              named ? board : "");
    }
  }
}

// The highest message number in the committed bytes of a part of the archive (open in fd).
long long highest_in_part(int fd, long long bytes) {
  long long highest = 0;
  std::string line;
  long long at = 0;
  while (at < bytes) {
    const size_t want =
        bytes - at < static_cast<long long>(sizeof line_chunk) ? static_cast<size_t>(bytes - at) : sizeof line_chunk;
    const size_t n = pread_whole(fd, line_chunk, want, static_cast<off_t>(at));
    if (n == 0) break;
    for (size_t k = 0; k < n; k++) {
      if (line_chunk[k] != '\n') {
        if (line.size() < NUMBER_PREFIX_BUF) line += line_chunk[k];
        continue;
      }
      const long long number = message_number(line.c_str());
      if (number > highest) highest = number;
      line.clear();
    }
    at += static_cast<long long>(n);
  }
  return highest;
}

// The board's archive as its record names it: each part's committed size and messages, what a
// cut-off post left past them, and whether the program can write it; then the counter against
// the highest number stored on the board and in the archive.
void check_archive_and_numbers(const char *path, int count) {
  long long highest = 0;
  for (int k = 0; k < count; k++) {
    const long long n = message_number(inifile_lines[k]);
    if (n > highest) highest = n;
  }
  const long long counter = board_next_number(count);
  const bool keeps = bbs_archive;
  const std::vector<archive_part> parts = archive_parts_loaded(count);
  char dir[CTL_PATH_BUF];
  struct stat ds {};
  const bool named = archive_dir_of(path, dir, sizeof dir);
  const bool exists = named && stat(dir, &ds) == 0 && S_ISDIR(ds.st_mode);
  if (keeps && !exists && !dir_writable) {
    problem("%s has archive=1, but its archive %s does not exist and %s cannot create it: every post that has to "
            "move messages off the board fails (mkdir %s && chown %s %s)",
            path, dir, user_name, dir, user_name, dir);
  } else if (keeps && exists && !(user_may(ds, MAY_WRITE) && user_may(ds, MAY_EXEC))) {
    problem("%s has archive=1, but %s cannot write its archive %s: every post that has to move messages off the "
            "board fails",
            path, user_name, dir);
  }
  long long bytes = 0;
  long long messages = 0;
  for (const archive_part &p : parts) {
    bytes += p.bytes;
    messages += p.messages;
    const int fd = archive_open_part(path, p.name);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      problem("%s: the archive's part %s/%s.ini is missing: its %lld messages are lost", path, dir, p.name, p.messages);
    } else if (st.st_size < p.bytes) {
      problem("%s: the archive's part %s/%s.ini is shorter (%lld bytes) than its committed %lld bytes", path, dir,
              p.name, static_cast<long long>(st.st_size), p.bytes);
    } else {
      if (st.st_size > p.bytes)
        warning("%s: the archive's part %s/%s.ini holds %lld bytes past its committed length, left by a post that was "
                "cut off: the next post that moves messages removes them",
                path, dir, p.name, static_cast<long long>(st.st_size) - p.bytes);
      const long long n = highest_in_part(fd, p.bytes);
      if (n > highest) highest = n;
    }
    if (fd >= 0) close(fd);
  }
  if (!parts.empty() || exists)
    ok("%s: archive %s: %zu parts, %lld bytes, %lld messages%s", path, dir, parts.size(), bytes, messages,
       keeps ? "" : " (archive=0: no more are added)");
  if (counter <= highest)
    problem("%s: its counter number=%lld is not above the highest stored message number %lld (a restored backup or a "
            "hand edit?): posts take numbers above %lld, but set number=%lld in the board to keep them in order",
            path, counter, highest, highest, highest + 1);
}

// Whether value (after an attribute's "=" or a "url(") is the address of another host.
bool outside_address(const char *value, size_t *len) {
  if (*value == '"' || *value == '\'') value++;
  if (m_strncmpi(value, "http://", 7) != 0 && m_strncmpi(value, "https://", 8) != 0 && strncmp(value, "//", 2) != 0)
    return false;
  *len = strcspn(value, "\"' >)");
  return true;
}

// One line naming what the board's own HTML loads from other hosts (pictures, counters, frames):
// a policy= line of the board must allow each of them, or the board page shows it no more.
void check_outside_resources(const char *path) {
  static const char *const ATTRIBUTES[] = {"src=", "background=", "data=", "url(", "srcset="};
  std::string found;
  const auto add = [&found](const char *at, size_t len) {
    if (!found.empty()) found += ' ';
    found.append(at + (*at == '"' || *at == '\'' ? 1 : 0), len);
  };
  size_t len = 0;
  if (bbs_background != nullptr && outside_address(bbs_background, &len)) add(bbs_background, len);
  for (const char *html : {bbs_bodytitle, bbs_bodyoption}) {
    for (const char *p = html; p != nullptr && *p != '\0'; p++) {
      for (const char *attribute : ATTRIBUTES) {
        const size_t n = strlen(attribute);
        if (m_strncmpi(p, attribute, static_cast<int>(n)) == 0 && outside_address(p + n, &len)) add(p + n, len);
      }
    }
  }
  if (!found.empty())
    ok("%s: its HTML settings load from other hosts: %s (a policy= line of the board must allow them)", path,
       found.c_str());
}

// The lines read from the board as the program reads them: its settings and its password.
void check_content(const char *path, const char *name, int nread) {
  const split_board b = split_loaded(nread);
  if (b.len < nread)
    warning("%s holds a NUL byte at offset %d: the board page and the message list show nothing after it", path, b.len);
  get_bbs_settings(b.count, -1);
  if (bbs_message_max < 0 || bbs_message_max > MESSAGE_MAX_LIMIT)
    problem("%s has max=%d, outside 0..%d: its board page stays empty and every post is refused", path, bbs_message_max,
            MESSAGE_MAX_LIMIT);
  if (bbs_message_startline < 0)
    warning("%s has no \"" BBS_MARKER "\" marker line: the board page lists messages from the top of the file, "
            "and the next post adds the marker",
            path);
  char stored[PWHASH_BUF + 1];
  board_status read = BOARD_OK;
  get_paswd(path, stored, sizeof stored, &read);
  unsigned long mem_kib = 0;
  unsigned long passes = 0;
  if (read != BOARD_OK) {
    warning("%s cannot be read to the end to find its password: its administration refuses every login", path);
  } else if (stored[0] == '\0') {
    problem("%s has an empty password: anyone can take over its administration: set one with bbsctl passwd", path);
  } else if (is_digest(stored)) {
    warning("%s still holds the password in its old form, from which the password can be read back: change the "
            "password (on the admin page, or with bbsctl passwd); the next login stores it safely, but the old one "
            "may already be known",
            path);
  } else if (!pwhash_params(stored, &mem_kib, &passes) || strlen(stored) >= PWHASH_BUF) {
    warning("%s has a password line that no password gives: nobody can log in to its administration; set one "
            "with bbsctl passwd",
            path);
  } else if (mem_kib < (PWHASH_MEMLIMIT_PRODUCTION >> 10) || passes < PWHASH_OPSLIMIT_PRODUCTION) {
    warning("%s has a password hashed at a lower cost (%lu KiB, %lu passes) than an installed program uses: set it "
            "again with bbsctl passwd",
            path, mem_kib, passes);
  }
  check_archive_and_numbers(path, b.count);
  check_outside_resources(path);
  if (public_checks) check_defences(path, name, b.count);
}

void check_board(const char *name) {
  char path[CTL_PATH_BUF];
  if (!ctl_join(path, sizeof path, dir_path, name)) {
    problem("%s/%s: the path is too long to examine", dir_path, name);
    return;
  }
  const int before = problem_count + warning_count;
  struct stat st {};
  struct stat link {};
  if (stat(path, &st) != 0 || lstat(path, &link) != 0) {
    problem("%s cannot be examined: %s", path, strerror(errno));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    warning("%s is not a regular file, so it is no board", path);
    return;
  }
  // The program refuses a board whose full path is longer than PATH_MAX_LEN.
  if (strlen(dir_real) + 1 + strlen(name) > PATH_MAX_LEN)
    warning("%s: its full path is longer than %zu bytes, so the program cannot open it", path, PATH_MAX_LEN);

  // A rewrite needs a board that the user may write. It renames a new file over the board where
  // the directory allows and the new file can take the board's owner and group (root, or the
  // owner in one of its groups); a link, a file with several names, or another user's board is
  // rewritten in place, without the safe replacement.
  const bool writable = dir_enter && user_may(st, MAY_WRITE) && !read_only_fs(path);
  const bool owned = user_uid == 0 || (st.st_uid == user_uid && in_user_groups(st.st_gid));
  if (!dir_enter || !user_may(st, MAY_READ)) {
    problem("%s is not readable by %s: its board page fails", path, user_name);
  } else if (!writable) {
    problem("%s is not writable by %s: posts and administration fail", path, user_name);
  } else if (dir_writable && (S_ISLNK(link.st_mode) || st.st_nlink > 1 || !owned)) {
    const char *why = S_ISLNK(link.st_mode) ? "it is a link"
                      : st.st_nlink > 1     ? "it has several names"
                                            : "it belongs to another user or group";
    warning("%s is rewritten in place, without the safe replacement through a temporary file: %s", path, why);
  }
  char lock[CTL_PATH_BUF];
  if (writable && lock_file_path(path, lock, sizeof lock)) check_kept_file(lock, path);

  const int fd = board_open_read(path);
  if (fd < 0) {
    if (board_read_status() == BOARD_BUSY) {
      warning("%s stayed locked by a rewrite: not examined", path);
    } else if (board_read_status() == BOARD_FAILED) {
      problem("%s holds a rewrite that was cut off and that this user cannot finish: run bbsctl as the board's "
              "user, or open the board page once",
              path);
    } else {
      warning("%s cannot be read to examine it: %s", path, strerror(errno));
    }
    return;
  }
  // The size as opened: a rewrite that was cut off has just been finished by the open.
  fstat(fd, &st);
  const int nread = read_inifile(fd);
  const long lines = board_lines(fd, nread);
  board_close_read(fd);

  if (st.st_size > NOTES_MAX)
    problem("%s has %lld bytes, more than the %d that are read: the part past them is never shown, and each post "
            "drops old messages to make room",
            path, static_cast<long long>(st.st_size), NOTES_MAX);
  if (lines > LINES_MAX)
    problem("%s has %ld lines, more than the %d that are read: the lines past them are never shown", path, lines,
            LINES_MAX);
  if (nread < SHORT_BOARD) {
    warning("%s is shorter than %d bytes: its first view fills it with the default board, with an empty "
            "password; then set one with bbsctl passwd",
            path, SHORT_BOARD);
    return;
  }
  check_content(path, name, nread);
  if (problem_count + warning_count == before)
    ok("%s: %lld bytes, %ld lines, max=%d, password set", path, static_cast<long long>(st.st_size), lines,
       bbs_message_max);
}

void check_default_board() {
  for (int k = 0; k < board_count; k++)
    if (strcmp(boards[k], DEFAULT_BOARD) == 0) return;
  char path[CTL_PATH_BUF];
  if (!ctl_join(path, sizeof path, dir_path, DEFAULT_BOARD)) return;
  if (dir_writable) {
    warning("%s does not exist yet: the first view of the board creates it, with an empty password", path);
  } else {
    problem("%s does not exist and %s cannot create it: the board page fails", path, user_name);
  }
}

} // namespace

int ctl_check(const char *dir, const char *name, bool public_boards) {
  problem_count = warning_count = 0;
  public_checks = public_boards;
  if (snprintf(dir_path, sizeof dir_path, "%s", dir) >= static_cast<int>(sizeof dir_path)) {
    problem("%.64s...: the path is too long", dir);
    return 1;
  }
  if (stat(dir_path, &dir_stat) != 0) {
    problem("cannot examine %s: %s", dir_path, strerror(errno));
    return 1;
  }
  if (!S_ISDIR(dir_stat.st_mode)) {
    problem("%s is not a directory", dir_path);
    return 1;
  }
  if (realpath(dir_path, dir_real) == nullptr) snprintf(dir_real, sizeof dir_real, "%s", dir_path);
  char program[CTL_PATH_BUF];
  if (!ctl_join(program, sizeof program, dir_path, "bbs.cgi")) {
    problem("%s: the path is too long", dir_path);
    return 1;
  }
  if (!take_user(name, program)) return 2;
  check_ancestors();
  check_program(program);
  check_directory();
  if (list_directory()) {
    check_default_board();
    for (int k = 0; k < board_count; k++) check_board(boards[k]);
    for (int k = 0; k < temp_count; k++) {
      char path[CTL_PATH_BUF];
      if (!ctl_join(path, sizeof path, dir_path, temps[k])) continue;
      warning("%s is a temporary file left by an interrupted rewrite (unless one is running right now): remove it",
              path);
    }
  }
  fflush(stdout);
  return problem_count > 0 ? 1 : 0;
}
