// The board's archive: reading its record, and its files.
#include "board/archive.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/helpers.h"
#include "base/io.h"
#include "base/request.h"
#include "board/boardfile.h"
#include "board/inifile.h"

namespace {

const char RECORD_KEY[] = "archived=";
constexpr int RECORD_KEY_LEN = sizeof RECORD_KEY - 1;

bool digits(const char *p, size_t n) {
  for (size_t k = 0; k < n; k++)
    if (p[k] < '0' || p[k] > '9') return false;
  return n > 0;
}

// A count of the record: decimal digits, at most 18; -1 for anything else.
long long read_count(const char *p, size_t n) {
  if (!digits(p, n) || n > 18) return -1;
  long long v = 0;
  for (size_t k = 0; k < n; k++) v = v * 10 + (p[k] - '0');
  return v;
}

// The parts of a record's value (after "archived="), up to its end or the end of the line; an
// entry that is not NAME:BYTES:MESSAGES ends the list there.
std::vector<archive_part> parse_record(const char *value, const char *end) {
  std::vector<archive_part> parts;
  const char *p = value;
  while (p < end) {
    while (p < end && *p == ' ') p++;
    const char *q = p;
    while (q < end && *q != ' ') q++;
    if (q == p) break;
    const char *c1 = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(q - p)));
    const char *c2 = c1 != nullptr ? static_cast<const char *>(memchr(c1 + 1, ':', static_cast<size_t>(q - c1 - 1))) : nullptr;
    if (c1 == nullptr || c2 == nullptr || c1 - p != static_cast<long>(PART_NAME_LEN)) break;
    archive_part part{};
    memcpy(part.name, p, PART_NAME_LEN);
    part.bytes = read_count(c1 + 1, static_cast<size_t>(c2 - c1 - 1));
    part.messages = read_count(c2 + 1, static_cast<size_t>(q - c2 - 1));
    if (!valid_part_name(part.name) || part.bytes < 0 || part.messages < 0) break;
    parts.push_back(part);
    p = q;
  }
  return parts;
}

} // namespace

bool valid_part_name(const char *name) {
  if (name == nullptr || strlen(name) != PART_NAME_LEN || !digits(name, 4) || name[4] != '-' || !digits(name + 5, 2))
    return false;
  const int month = (name[5] - '0') * 10 + (name[6] - '0');
  return month >= 1 && month <= 12;
}

bool is_archive_record_line(const char *line) { return m_strncmpi(line, RECORD_KEY, RECORD_KEY_LEN) == 0; }

std::vector<archive_part> archive_parts_loaded(int count) {
  const char *value = nullptr;
  for (int k = 0; k < count; k++)
    if (is_archive_record_line(inifile_lines[k])) value = inifile_lines[k] + RECORD_KEY_LEN;
  if (value == nullptr) return {};
  return parse_record(value, value + strlen(value));
}

std::vector<archive_part> archive_parts(const char *board_path) {
  const int fd = board_open_read(board_path);
  if (fd < 0) return {};
  std::string text(NOTES_MAX, '\0');
  const size_t n = read_whole_fd(fd, text.data(), text.size());
  board_close_read(fd);
  text.resize(n);
  // The last record line counts, as the last line of a setting does; lines end at CR or LF
  // (never one right after a Shift_JIS lead byte).
  const char *value = nullptr;
  const char *value_end = nullptr;
  line_breaks breaks;
  size_t start = 0;
  for (size_t k = 0; k <= n; k++) {
    const bool end = k == n || text[k] == '\0' || breaks.take(static_cast<unsigned char>(text[k])) != line_breaks::TEXT;
    if (!end) continue;
    if (k > start && is_archive_record_line(text.c_str() + start)) {
      value = text.c_str() + start + RECORD_KEY_LEN;
      value_end = text.c_str() + k;
    }
    if (k == n || text[k] == '\0') break;
    start = k + 1;
  }
  if (value == nullptr) return {};
  return parse_record(value, value_end);
}

bool archive_dir_of(const char *board_path, char *buf, size_t size) {
  const size_t len = strlen(board_path);
  if (len < 4 || strcmp(board_path + len - 4, ".ini") != 0) return false;
  const char *slash = strrchr(board_path, '/');
  const size_t base = slash != nullptr ? static_cast<size_t>(slash - board_path) + 1 : 0;
  const int n = snprintf(buf, size, "%.*s.%.*s.archive", static_cast<int>(base), board_path,
                         static_cast<int>(len - 4 - base), board_path + base);
  return n > 0 && static_cast<size_t>(n) < size;
}

int archive_open_part(const char *board_path, const char *part_name) {
  if (!valid_part_name(part_name)) return -1;
  char dir[BOARD_PATH_BUF];
  if (!archive_dir_of(board_path, dir, sizeof dir)) return -1;
  char path[BOARD_PATH_BUF + 16];
  snprintf(path, sizeof path, "%s/%s.ini", dir, part_name);
  return open(path, O_RDONLY | O_CLOEXEC);
}
