// The board file in memory: loading, splitting into lines, the settings, and the default board.
#include "board/inifile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/helpers.h"
#include "base/io.h"
#include "base/request.h"
#include "base/state.h"

char notes[NOTES_MAX + 2];
char *inifile_lines[LINES_MAX + 2];

int bbs_message_startline;

namespace {

const char MARKER[] = BBS_MARKER;
constexpr int MARKER_LEN = sizeof MARKER - 1;

bool is_marker_line(const char *line) { return m_strncmpi(line, MARKER, MARKER_LEN) == 0; }

} // namespace

int read_inifile(int fd) {
  const auto n = static_cast<int>(read_whole_fd(fd, notes, NOTES_MAX));
  // One byte more tells a board of exactly NOTES_MAX bytes from a longer one.
  req.notes_truncated = false;
  if (n == NOTES_MAX) {
    char probe = 0;
    req.notes_truncated = read_whole_fd(fd, &probe, 1) == 1;
  }
  notes[n] = '\0';
  end_with_two_nuls(notes, sizeof notes);
  return n;
}

int notes_length() { return static_cast<int>(strlen(notes)); }

namespace {

// Finds the line breaks of notes: a CR or LF that does not follow a Shift_JIS lead byte (such
// a byte is the second half of a double-byte character). memchr finds the candidates, and each
// search position is kept, so the board is scanned once for each of the two bytes.
class break_scan {
public:
  explicit break_scan(int len) : len_(len) {}

  // The first break at or after from, or len when there is none.
  int next(int from) {
    while (from < len_) {
      if (lf_ < from) lf_ = find('\n', from);
      if (cr_ < from) cr_ = find('\r', from);
      const int k = lf_ < cr_ ? lf_ : cr_;
      if (k >= len_) break;
      if (k == 0 || !sjis_lead_byte(static_cast<unsigned char>(notes[k - 1]))) return k;
      from = k + 1;
    }
    return len_;
  }

private:
  int find(char c, int from) const {
    const void *hit = memchr(notes + from, c, static_cast<size_t>(len_ - from));
    return hit != nullptr ? static_cast<int>(static_cast<const char *>(hit) - notes) : len_;
  }

  int len_;
  int lf_ = -1;
  int cr_ = -1;
};

} // namespace

int split_inifile(int len) {
  if (len < 0) len = 0;
  if (len > NOTES_MAX) len = NOTES_MAX;
  int i = 1;
  int j = 0;
  inifile_lines[0] = notes;
  break_scan breaks(len);
  // Each break ends line i-1: the pair CR LF or LF CR is one break of two bytes. Only the
  // break's first byte becomes NUL, and every later search starts past the break, so the
  // bytes that the scan still has to look at are never changed under it.
  while (i < LINES_MAX) {
    j = breaks.next(j);
    if (j >= len) break;
    const bool pair = (notes[j] == '\r' && notes[j + 1] == '\n') || (notes[j] == '\n' && notes[j + 1] == '\r');
    notes[j] = '\0';
    j += pair ? 2 : 1;
    inifile_lines[i++] = notes + j;
  }
  // Lines past the limit stay in the last line; it is still one line if no break is left in it.
  req.lines_unsplit = i >= LINES_MAX && j < len && breaks.next(j) < len;
  return i;
}

char *split_next_line(char *line) {
  for (char *q = line; *q != '\0'; q++) {
    const bool after_lead = q > notes && sjis_lead_byte(static_cast<unsigned char>(q[-1]));
    if (!after_lead && (*q == '\r' || *q == '\n')) {
      const bool pair = (q[0] == '\r' && q[1] == '\n') || (q[0] == '\n' && q[1] == '\r');
      *q = '\0';
      return q + (pair ? 2 : 1);
    }
  }
  return nullptr;
}

bool last_line_is_rest(int count, int nread, int len) {
  return (count >= LINES_MAX && req.lines_unsplit) || len < nread || req.notes_truncated;
}

split_board split_loaded(int nread) {
  split_board b;
  b.len = notes_length();
  b.count = split_inifile(b.len);
  b.rest = last_line_is_rest(b.count, nread, b.len);
  return b;
}

int whole_lines(int count, bool rest) {
  if (rest) return count - 1;
  return inifile_lines[count - 1][0] == '\0' ? count - 1 : count;
}

void settings_reset() {
  for (const board_setting &s : BOARD_SETTINGS) setting_put_default(s);
  bbs_message_startline = 0;
}

void get_bbs_settings(int count, int default_marker) {
  settings_reset();
  bbs_message_startline = default_marker;
  for (int k = 0; k < count; k++) {
    const char *line = inifile_lines[k];
    const char *value = nullptr;
    // Each line of a key reads over the one before: the last line of a key counts.
    const board_setting *s = setting_of_line(line, &value);
    if (s != nullptr) setting_take(*s, value);
    if (is_marker_line(line)) bbs_message_startline = k;
  }
}

size_t default_board_text(char *buf, size_t size) {
  // The background line names the program from SCRIPT_NAME only: outside a server it stays empty.
  const char *script = script_program_name();
  const char *name = script != nullptr ? script : "";
  const char *suffix = script != nullptr ? "?bg.gif" : "";
  const int n = snprintf(buf, size,
                         "; ============================\n"
                         ";     VORLA BBS settings\n"
                         "; ============================\n"
                         "; vorlabbs special ini file format\n"
                         "\n"
                         "; title\n"
                         "title=VORLA BBS\n"
                         "\n"
                         "; target frame\n"
                         "target=_top\n"
                         "\n"
                         "; back ground image (usually use GIF or JPEG file)\n"
                         "background=%.*s%s\n"
                         "\n"
                         "; body title (enable HTML tags)\n"
                         "bodytitle=<STRONG><FONT FACE=\"Century Gothic\" SIZE=\"+4\">Message Board</FONT></STRONG>"
                         "<FONT SIZE=\"-2\"><BR></FONT>\n"
                         "\n"
                         "; body option (enable HTML tags and you can write \"back\" as link)\n"
                         "bodyoption=\n"
                         "\n"
                         "; empty message (0: refused, 1: taken)\n"
                         "empty=0\n"
                         "\n"
                         "; admin password\n"
                         "password=\n"
                         "\n"
                         "; maximam number of messages\n"
                         "max=50\n"
                         "\n"
                         "; poster shown as: id (an ID of the day), full, address or none\n"
                         "origin=id\n"
                         "\n"
                         "; past messages: 1 kept in the archive, 0 dropped\n"
                         "archive=1\n"
                         "\n"
                         "; messages\n" BBS_MARKER "\n",
                         static_cast<int>(size / 2), name, suffix);
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}
