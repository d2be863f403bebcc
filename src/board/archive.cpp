// The board's archive: reading its record, and its files.
#include "board/archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/helpers.h"
#include "base/io.h"
#include "base/request.h"
#include "base/state.h"
#include "board/boardfile.h"
#include "board/boardfile_internal.h"
#include "board/inifile.h"

namespace {

// The record is one line of the board file, its parts newest first, such as
// "archived=2024-03:5120:40 2024-02:9000:75": month, committed bytes, messages. What a part file
// holds past its recorded bytes does not count.
const char RECORD_KEY[] = "archived=";
constexpr int RECORD_KEY_LEN = sizeof RECORD_KEY - 1;

// An empty run is refused, so a missing number never reads as 0.
bool digits(const char *p, size_t n) {
  for (size_t k = 0; k < n; k++)
    if (p[k] < '0' || p[k] > '9') return false;
  return n > 0;
}

// A count of the record: decimal digits, at most 18; -1 for anything else.
long long read_count(const char *p, size_t n) {
  // Eighteen digits stay below 2^63, so the sum in the loop cannot overflow; 0 is a valid count,
  // hence -1 for a refusal.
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
    // Only trailing spaces were left.
    if (q == p) break;
    // Both searches stop at the entry's end, so a colon is never borrowed from the next entry. A
    // third colon falls into the message count, where read_count refuses it.
    const char *c1 = static_cast<const char *>(memchr(p, ':', static_cast<size_t>(q - p)));
    const char *c2 = c1 != nullptr ? static_cast<const char *>(memchr(c1 + 1, ':', static_cast<size_t>(q - c1 - 1))) : nullptr;
    if (c1 == nullptr || c2 == nullptr || c1 - p != static_cast<long>(PART_NAME_LEN)) break;
    // Zeroed first: memcpy copies no terminator, and valid_part_name measures the name with
    // strlen.
    archive_part part{};
    memcpy(part.name, p, PART_NAME_LEN);
    part.bytes = read_count(c1 + 1, static_cast<size_t>(c2 - c1 - 1));
    part.messages = read_count(c2 + 1, static_cast<size_t>(q - c2 - 1));
    // The entries before a bad one are kept, those after it dropped.
    if (!valid_part_name(part.name) || part.bytes < 0 || part.messages < 0) break;
    parts.push_back(part);
    p = q;
  }
  return parts;
}

} // namespace

// The length is checked before any character is indexed. A name that passes holds only digits and
// one dash, so it can be joined into a path without leaving the archive's directory.
bool valid_part_name(const char *name) {
  if (name == nullptr || strlen(name) != PART_NAME_LEN || !digits(name, 4) || name[4] != '-' || !digits(name + 5, 2))
    return false;
  const int month = (name[5] - '0') * 10 + (name[6] - '0');
  return month >= 1 && month <= 12;
}

bool is_archive_record_line(const char *line) { return m_strncmpi(line, RECORD_KEY, RECORD_KEY_LEN) == 0; }

// Works on the lines already in inifile_lines, where archive_parts reads the file itself; the scan
// does not stop at a match, so the last record line wins here too.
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
    // The end of the text is tested first and counts as a line end, so a last line without a break
    // is still looked at.
    const bool end = k == n || text[k] == '\0' || breaks.take(static_cast<unsigned char>(text[k])) != line_breaks::TEXT;
    if (!end) continue;
    // The key holds no line break, so a match lies wholly within this line and value cannot pass
    // value_end.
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

// Turns "/srv/bbs/foo.ini" into "/srv/bbs/.foo.archive": base is 9, and 16 - 4 - 9 leaves the 3
// bytes of "foo". False when the path does not end in ".ini" or the result does not fit in buf.
bool archive_dir_of(const char *board_path, char *buf, size_t size) {
  const size_t len = strlen(board_path);
  if (len < 4 || strcmp(board_path + len - 4, ".ini") != 0) return false;
  const char *slash = strrchr(board_path, '/');
  const size_t base = slash != nullptr ? static_cast<size_t>(slash - board_path) + 1 : 0;
  const int n = snprintf(buf, size, "%.*s.%.*s.archive", static_cast<int>(base), board_path,
                         static_cast<int>(len - 4 - base), board_path + base);
  return n > 0 && static_cast<size_t>(n) < size;
}

// The caller closes the descriptor. The file can be longer than its record says while an append is
// not yet committed, so a reader goes by the recorded bytes.
int archive_open_part(const char *board_path, const char *part_name) {
  if (!valid_part_name(part_name)) return -1;
  char dir[BOARD_PATH_BUF];
  if (!archive_dir_of(board_path, dir, sizeof dir)) return -1;
  char path[BOARD_PATH_BUF + 16];
  snprintf(path, sizeof path, "%s/%s.ini", dir, part_name);
  return open(path, O_RDONLY | O_CLOEXEC);
}

// ---- the writer ----------------------------------------------------------------------------

namespace {

// Numbers the months without gaps, so that they compare as integers across a year's end: 2024-12
// is 24299 and 2025-01 is 24300.
int month_key(int year, int month) { return year * 12 + month - 1; }

// Expects a name that valid_part_name accepts.
int key_of_name(const char *name) {
  const int year = (name[0] - '0') * 1000 + (name[1] - '0') * 100 + (name[2] - '0') * 10 + (name[3] - '0');
  return month_key(year, (name[5] - '0') * 10 + (name[6] - '0'));
}

// The inverse of month_key: 24290 gives 24290 / 12 = 2024 and 24290 % 12 + 1 = 3, so "2024-03".
// The buffer needs PART_NAME_LEN + 1 bytes.
void name_of_key(int key, char *name) {
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d", (key / 12) % 10000, key % 12 + 1);
  memcpy(name, text, PART_NAME_LEN);
  name[PART_NAME_LEN] = '\0';
}

bool recorded(const std::vector<archive_part> &parts, const char *name) {
  for (const archive_part &p : parts)
    if (strcmp(p.name, name) == 0) return true;
  return false;
}

// Removes the parts that the record does not name: appended by a writer that was cut off before
// its board was committed, or taken out of the record by a rewrite cut off before it unlinked them.
bool remove_unrecorded(const char *dir, const std::vector<archive_part> &parts) {
  DIR *d = opendir(dir);
  // No directory means nothing to remove; any other failure stops the append.
  if (d == nullptr) return errno == ENOENT;
  bool ok = true;
  while (const dirent *e = readdir(d)) {
    const size_t n = strlen(e->d_name);
    if (n != PART_NAME_LEN + 4 || strcmp(e->d_name + PART_NAME_LEN, ".ini") != 0) continue;
    char name[PART_NAME_LEN + 1];
    memcpy(name, e->d_name, PART_NAME_LEN);
    name[PART_NAME_LEN] = '\0';
    if (!valid_part_name(name) || recorded(parts, name)) continue;
    // After a failure the loop goes on to the other files, but the result is still false.
    if (unlinkat(dirfd(d), e->d_name, 0) != 0) {
      report("remove the uncommitted part", e->d_name);
      ok = false;
    }
  }
  closedir(d);
  return ok;
}

bool sync_dir(const char *dir) {
  const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Writes text at the part's committed length, cuts the part there and syncs it; a new part is
// made with the board's mode, and its directory synced.
bool append_to_part(const char *dir, archive_part &part, bool fresh, const std::string &text, mode_t mode) {
  char path[BOARD_PATH_BUF + 16];
  snprintf(path, sizeof path, "%s/%s.ini", dir, part.name);
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) {
    report("open the archive part", path);
    return false;
  }
  // With 5120 bytes committed and 300 to add, the write covers 5120 to 5419 and the cut is at
  // 5420, so the remains of an append that was never committed are overwritten or cut off.
  const off_t end = static_cast<off_t>(part.bytes) + static_cast<off_t>(text.size());
  const char *step = nullptr;
  // The umask may have narrowed the mode given to open, so a new part gets it set outright. The
  // chain stops at the first step that fails, and step names it for the report.
  if (fresh && fchmod(fd, mode) != 0)
    step = "chmod";
  else if (!pwrite_whole(fd, text.data(), text.size(), static_cast<off_t>(part.bytes)))
    step = "write";
  else if (ftruncate(fd, end) != 0)
    step = "truncate";
  else if (fsync(fd) != 0)
    step = "fsync";
  // The descriptor is closed whatever happened before; an earlier failure keeps its name.
  if (close(fd) != 0 && step == nullptr) step = "close";
  if (step == nullptr && fresh && !sync_dir(dir)) step = "fsync the archive directory of";
  if (step != nullptr) {
    report(step, path);
    return false;
  }
  // Moved only once everything is on disk, so a failed append leaves the old length in place.
  part.bytes = static_cast<long long>(end);
  return true;
}

} // namespace

// Adds the lines to the part files and updates parts to match; the board's new record is what
// commits them. The files of the parts put in removed are still there on return: archive_remove
// unlinks them once the board is committed. On false, parts may already hold changes from earlier
// groups.
bool archive_append(const std::vector<archive_line> &lines, int now_year, int now_month, long long bound_bytes,
                    std::vector<archive_part> &parts, std::vector<archive_part> &removed) {
  char dir[BOARD_PATH_BUF];
  if (!archive_dir_of(req.board_at, dir, sizeof dir)) {
    errno = ENAMETOOLONG;
    report("name the archive of", req.board_at);
    return false;
  }
  struct stat board {};
  if (fstat(req.board_fd, &board) != 0) {
    report("stat", req.board_at);
    return false;
  }
  const mode_t mode = board.st_mode & 0666;
  // A board that group or others can read gets a directory they can enter: 0644 gives 0755, 0600
  // gives 0700, before the umask.
  if (mkdir(dir, 0700 | ((mode & 0044) != 0 ? 0055 : 0)) == 0) {
    sync_directory_of(req.board_at);
  } else if (errno != EEXIST) {
    report("create the archive", dir);
    return false;
  }
  if (!remove_unrecorded(dir, parts)) return false;
  // The parts in the order of their months: the lines go to the newest, or start a newer one.
  const int now_key = month_key(now_year, now_month);
  size_t k = 0;
  while (k < lines.size()) {
    // Picks the part for the line. With 2024-03 the newest and 2024-05 now, a line of 2024-04
    // starts a part, while one of 2024-01, one of 2024-07 and one without a date all go to
    // 2024-03. With no parts yet, an undated or future line goes to the current month.
    int key = lines[k].year > 0 ? month_key(lines[k].year, lines[k].month) : -1;
    const int newest = parts.empty() ? -1 : key_of_name(parts.front().name);
    if (key < 0 || key > now_key) key = newest >= 0 ? newest : now_key;
    if (key < newest) key = newest;
    const bool fresh = key != newest;
    // Every line from here on that goes to the same part goes in one write.
    std::string text;
    long long count = 0;
    for (; k < lines.size(); k++) {
      // The same rule with key as the newest part. The line that chose key always passes, so each
      // round takes at least one line and the outer loop ends.
      int next = lines[k].year > 0 ? month_key(lines[k].year, lines[k].month) : -1;
      if (next < 0 || next > now_key || next < key) next = key;
      if (next != key) break;
      text += lines[k].text;
      text += '\n';
      count++;
    }
    if (fresh) {
      archive_part part{};
      name_of_key(key, part.name);
      // Put in front before the write, since the front is taken as the newest and append_to_part
      // updates its length in place.
      parts.insert(parts.begin(), part);
    }
    if (!append_to_part(dir, parts.front(), fresh, text, mode)) return false;
    parts.front().messages += count;
  }
  long long total = 0;
  for (const archive_part &p : parts) total += p.bytes;
  // Drops the oldest parts until the rest fit: 400, 300 and 500 bytes under a bound of 800 lose
  // the 500 and stop at 700. The newest part stays even when it alone exceeds the bound.
  while (parts.size() > 1 && total > bound_bytes) {
    total -= parts.back().bytes;
    removed.push_back(parts.back());
    parts.pop_back();
  }
  return true;
}

// Writes what parse_record reads back, in the same order, which archive_append relies on to find
// the newest part in front. An archive without parts gets no line at all.
void archive_write_record(FILE *out, const std::vector<archive_part> &parts) {
  if (parts.empty()) return;
  fputs(RECORD_KEY, out);
  for (size_t k = 0; k < parts.size(); k++)
    fprintf(out, "%s%s:%lld:%lld", k == 0 ? "" : " ", parts[k].name, parts[k].bytes, parts[k].messages);
  putc('\n', out);
}

// To be called after the board without these parts is committed; earlier, a cut-off would leave a
// record naming files that are gone. A file that stays behind is only reported, and the next
// archive_append tries it again through remove_unrecorded.
void archive_remove(const char *board_path, const std::vector<archive_part> &removed) {
  char dir[BOARD_PATH_BUF];
  if (removed.empty() || !archive_dir_of(board_path, dir, sizeof dir)) return;
  for (const archive_part &p : removed) {
    char path[BOARD_PATH_BUF + 16];
    snprintf(path, sizeof path, "%s/%s.ini", dir, p.name);
    if (unlink(path) != 0) report("remove the archive part", path);
  }
}
