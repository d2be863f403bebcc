// bbsctl set, unset and show: a board's settings written and read from the shell, with the same
// locked rewrite as every other change of a board and the same reading as the program's.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <sodium.h>

#include "base/helpers.h"
#include "base/state.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/passwd.h"
#include "board/settings.h"
#include "ctl/ctl.h"

namespace {

constexpr size_t KEY_BUF = 64;
constexpr size_t VALUE_BUF = 1 << 18; // one command-line argument is at most 128 KiB

char key_typed[KEY_BUF];            // the key in lower case
char value_sjis[VALUE_BUF];         // the value as the board holds it
char line_new[KEY_BUF + VALUE_BUF]; // key=value
char stored[STORED_VALUE_BUF];      // the password line's value, for show (never printed)

// ---- The key and the value ----------------------------------------------------------------

void lower_ascii(char *s) {
  for (; *s != '\0'; s++) *s = static_cast<char>(ascii_lower(static_cast<unsigned char>(*s)));
}

void list_known_keys() {
  fputs("bbsctl: the settings are", stderr);
  const char *comma = "";
  for (const board_setting &s : BOARD_SETTINGS) {
    fprintf(stderr, "%s %s", comma, s.key);
    comma = ",";
  }
  fputs("\n", stderr);
}

// The known setting of the key typed (any letter case), kept in lower case in key_typed; null,
// with the reason said, for any other key.
const board_setting *known_key(const char *key) {
  const size_t n = strlen(key);
  if (n < KEY_BUF) {
    memcpy(key_typed, key, n + 1);
    lower_ascii(key_typed);
    if (strcmp(key_typed, "password") == 0) {
      fputs("bbsctl: the password is no setting of bbsctl set: set it with bbsctl passwd\n", stderr);
      return nullptr;
    }
    if (strcmp(key_typed, "message lines") == 0 || strcmp(key_typed, BBS_MARKER) == 0) {
      fputs("bbsctl: \"" BBS_MARKER "\" is the marker line before the messages, no setting\n", stderr);
      return nullptr;
    }
    for (const board_setting &s : BOARD_SETTINGS)
      if (strcmp(key_typed, s.key) == 0) return &s;
  }
  fprintf(stderr, "bbsctl: unknown setting \"%.64s\"\n", key);
  list_known_keys();
  return nullptr;
}

bool is_ascii(const char *s) {
  for (; *s != '\0'; s++)
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  return true;
}

// The value typed at the terminal, in UTF-8, converted into value_sjis as the board's Shift_JIS
// (iconv's CP932, the Shift_JIS that browsers send); *len gets its length. An ASCII value is
// kept byte for byte. False, with the reason said, when it cannot be converted.
bool to_board_text(const char *utf8, size_t *len) {
  const size_t n = strlen(utf8);
  if (n >= VALUE_BUF) {
    fputs("bbsctl: the value is too long\n", stderr);
    return false;
  }
  if (is_ascii(utf8)) {
    memcpy(value_sjis, utf8, n + 1);
    *len = n;
    return true;
  }
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (reinterpret_cast<intptr_t>(cd) == -1) { // iconv_open failed
    fprintf(stderr, "bbsctl: the C library cannot convert UTF-8 to Shift_JIS (CP932): %s\n", strerror(errno));
    return false;
  }
  char *in = const_cast<char *>(utf8); // iconv reads its input through a char **, and never writes it
  size_t in_left = n;
  char *out = value_sjis;
  size_t out_left = VALUE_BUF - 1;
  const size_t done = iconv(cd, &in, &in_left, &out, &out_left);
  const int err = errno;
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) {
    fprintf(stderr,
            "bbsctl: the value cannot be stored in the board's Shift_JIS from byte %zu on: %s; nothing was "
            "changed\n",
            static_cast<size_t>(in - utf8),
            err == E2BIG ? "it is too long"
                         : "it holds a character that Shift_JIS has no code for, or bytes that are not UTF-8");
    return false;
  }
  *out = '\0';
  *len = static_cast<size_t>(out - value_sjis);
  return true;
}

// Why the value cannot be the key's, or null. A line break would end the line early and make
// the rest of the value a line of its own; a value ending in a byte that may lead a Shift_JIS
// character (the second byte of many kanji) would hide the line break after it from the board's
// reader, which would join the next line to this one.
const char *bad_value(const board_setting &s, const char *value, size_t len) {
  if (strpbrk(value, "\r\n") != nullptr) return "it holds a line break";
  if (strlen(value) != len) return "it holds a NUL byte";
  if (len > 0 && sjis_lead_byte(static_cast<unsigned char>(value[len - 1])))
    return "its last character ends in a byte that the board's reader takes for the start of a character, so "
           "that the line break after it would be lost: end the value with another character, such as a space";
  return setting_refusal(s, value);
}

// ---- The rewrite ----------------------------------------------------------------------------

const char *shown_name(const char *board) { return board != nullptr ? board : BBS_NAME; }

// What a rewrite found and did.
struct setting_rewrite {
  const char *key = nullptr;  // lower case
  const char *line = nullptr; // the new line without its break; null to remove only
  int removed = 0;            // lines of the key removed
  const char *refusal = nullptr;
};

// Where the new line goes among the lines written back one by one: right before the marker line,
// since a setting line after it would end the board page's list of messages there. On a board
// without a marker the page lists the message lines from the second line on: the new line goes
// right after them, so that the page still lists them all.
int place_of_new_line(int lines) {
  int at = bbs_message_startline;
  if (at < 0) {
    at = 1;
    for (; at < lines; at++) {
      const char first = inifile_lines[at][0];
      if (first != '\0' && first != ';' && first != '*') break;
    }
  }
  return at < lines ? at : lines;
}

// Rewrites the board at path under its lock: every line of the key is removed, and the new line
// (if any) is written in its place of place_of_new_line. Every other line is written back with
// one LF, as the other rewrites do (a board with CR LF breaks gets LF ones), and the part that was
// not split (past LINES_MAX lines, a NUL byte or NOTES_MAX bytes) byte for byte. On a board
// without a marker the first line stays the first (the page starts its list after it): a line of
// the key there takes the new line, or becomes empty. Nothing is written when r.refusal is set,
// or when there was nothing to remove (BOARD_OK, r.removed 0).
board_status rewrite_setting(const char *path, setting_rewrite &r) {
  int nread = 0;
  const board_status st = board_begin(path, &nread);
  if (st != BOARD_OK) return st;
  const split_board b = split_loaded(nread);
  const int lines = whole_lines(b.count, b.rest);
  get_bbs_settings(b.count, -1);
  if (r.line != nullptr && nread < SHORT_BOARD) {
    r.refusal = "the board is shorter than 10 bytes, and its first view replaces it by the default board: open the "
                "board page once, then set the value";
  } else if (b.rest && is_setting_line(inifile_lines[b.count - 1], r.key)) {
    r.refusal = "a line of this setting stands in the part of the board that is no longer split into lines (past "
                "5000 lines, a NUL byte or 300000 bytes), which bbsctl keeps as it is: edit the board file by hand";
  }
  for (int k = 0; k < lines; k++) r.removed += is_setting_line(inifile_lines[k], r.key) ? 1 : 0;
  if (r.refusal != nullptr || (r.line == nullptr && r.removed == 0)) {
    board_abort();
    return BOARD_OK;
  }
  FILE *out = board_out();
  const bool no_marker = bbs_message_startline < 0;
  const int at = place_of_new_line(lines);
  bool placed = r.line == nullptr;
  size_t settings_end = 0; // bytes written up to the new line's end
  auto place = [&](const char *line) {
    fprintf(out, "%s\n", line);
    placed = true;
    settings_end = board_out_size();
  };
  for (int k = 0; k < lines; k++) {
    const char *line = inifile_lines[k];
    if (k == at && !placed) place(r.line);
    if (!is_setting_line(line, r.key)) {
      fprintf(out, "%s\n", line);
    } else if (k == 0 && no_marker) {
      if (placed) {
        fputs("\n", out);
      } else {
        place(r.line);
      }
    }
  }
  if (!placed) place(r.line);
  if (settings_end > static_cast<size_t>(NOTES_MAX)) {
    board_abort();
    r.refusal = "the board would no longer hold the line within the 300000 bytes that are read";
    return BOARD_OK;
  }
  write_rest_back(out, b.count, b.rest, b.len);
  return board_commit();
}

} // namespace

int ctl_set(const char *dir, const char *board, const char *key, const char *value) {
  const board_setting *known = known_key(key);
  if (known == nullptr) return 1;
  size_t len = 0;
  if (!to_board_text(value, &len)) return 1;
  const char *why = bad_value(*known, value_sjis, len);
  if (why != nullptr) {
    fprintf(stderr, "bbsctl: value refused for %s: %s; nothing was changed\n", known->key, why);
    return 1;
  }
  if (known->kind == SETTING_CHOICE) lower_ascii(value_sjis); // read in any letter case, written as listed
  char path[CTL_PATH_BUF];
  const int bad = ctl_board_path(dir, board, path, sizeof path);
  if (bad != 0) return bad;
  snprintf(line_new, sizeof line_new, "%s=%s", known->key, value_sjis);
  setting_rewrite r;
  r.key = known->key;
  r.line = line_new;
  const board_status st = rewrite_setting(path, r);
  if (st != BOARD_OK) return ctl_rewrite_failed(path, st);
  if (r.refusal != nullptr) {
    fprintf(stderr, "bbsctl: %s not set for %s: %s\n", known->key, shown_name(board), r.refusal);
    return 1;
  }
  printf("%s set for %s\n", known->key, shown_name(board));
  return 0;
}

int ctl_unset(const char *dir, const char *board, const char *key) {
  const board_setting *known = known_key(key);
  if (known == nullptr) return 1;
  char path[CTL_PATH_BUF];
  const int bad = ctl_board_path(dir, board, path, sizeof path);
  if (bad != 0) return bad;
  setting_rewrite r;
  r.key = known->key;
  const board_status st = rewrite_setting(path, r);
  if (st != BOARD_OK) return ctl_rewrite_failed(path, st);
  if (r.refusal != nullptr) {
    fprintf(stderr, "bbsctl: %s not removed from %s: %s\n", known->key, shown_name(board), r.refusal);
    return 1;
  }
  if (r.removed == 0) {
    printf("%s was not set for %s; nothing was changed\n", known->key, shown_name(board));
  } else {
    printf("%s removed from %s (%d line%s)\n", known->key, shown_name(board), r.removed, r.removed == 1 ? "" : "s");
  }
  return 0;
}

// ---- show -----------------------------------------------------------------------------------

namespace {

// Board text on standard output in UTF-8 for the terminal: a byte that is no Shift_JIS text, and
// a control character, shown as \xNN.
void put_terminal_text(iconv_t cd, const char *text) {
  char buf[4096];
  const char *p = text;
  while (*p != '\0') {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      printf("\\x%02X", c);
      p++;
      continue;
    }
    // A run up to the next control character (no Shift_JIS character holds one), converted.
    size_t run = 0;
    while (p[run] != '\0' && static_cast<unsigned char>(p[run]) >= 0x20 && p[run] != 0x7F) run++;
    char *in = const_cast<char *>(p); // iconv reads its input through a char **, and never writes it
    size_t in_left = run;
    while (in_left > 0) {
      char *out = buf;
      size_t out_left = sizeof buf;
      const size_t done = iconv(cd, &in, &in_left, &out, &out_left);
      const int err = errno;
      fwrite(buf, 1, static_cast<size_t>(out - buf), stdout);
      if (done == static_cast<size_t>(-1) && err != E2BIG) {
        printf("\\x%02X", static_cast<unsigned char>(*in));
        in++;
        in_left--;
      }
    }
    p += run;
  }
}

// One setting as the program reads it: the value in force, "off" for a defence that is off and
// "(not set)" for an absent page setting; where a line is there but reads otherwise (as off, as
// the default, as a number that leaves out the rest), what the line holds as well.
void show_setting(iconv_t cd, const board_setting &s, int count) {
  char number[NUMBER_BUF];
  const char *raw = last_setting_value(count, s.key);
  const char *in_force = setting_in_force(s, number);
  printf("%s=", s.key);
  if (in_force != nullptr) {
    put_terminal_text(cd, in_force);
  } else {
    fputs(s.is_defence() ? "off" : "(not set)", stdout);
  }
  if (raw == nullptr && in_force != nullptr && !s.is_defence() && s.kind != SETTING_TEXT) fputs(" (not set)", stdout);
  if (raw != nullptr && (in_force == nullptr || strcmp(raw, in_force) != 0)) {
    fputs(" (its line holds \"", stdout);
    put_terminal_text(cd, raw);
    fputs("\")", stdout);
  }
  if (s.kind == SETTING_MAX && (*s.number < 0 || *s.number > MESSAGE_MAX_LIMIT))
    fputs(" (outside 0..4970: the board page stays empty and every post is refused)", stdout);
  putchar('\n');
}

} // namespace

int ctl_show(const char *dir, const char *board) {
  ctl_board loaded;
  const int bad = ctl_read_board(dir, board, loaded);
  if (bad != 0) return bad;
  board_close_read(loaded.fd);
  const char *path = loaded.path;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (reinterpret_cast<intptr_t>(cd) == -1) { // iconv_open failed
    fprintf(stderr, "bbsctl: the C library cannot convert Shift_JIS (CP932) to UTF-8: %s\n", strerror(errno));
    return 1;
  }
  for (const board_setting &s : BOARD_SETTINGS) show_setting(cd, s, loaded.b.count);
  iconv_close(cd);
  board_status read = BOARD_OK;
  get_paswd(path, stored, sizeof stored, &read);
  if (read != BOARD_OK) {
    puts("password=(cannot be read)");
  } else if (stored[0] == '\0') {
    puts("password=(not set: the empty password logs in; set one with bbsctl passwd)");
  } else {
    puts("password=(set; not shown)");
  }
  sodium_memzero(stored, sizeof stored);
  if (loaded.nread < SHORT_BOARD)
    puts("; the board is shorter than 10 bytes: its first view replaces it by the default board");
  fflush(stdout);
  return ferror(stdout) != 0 ? 1 : 0;
}
