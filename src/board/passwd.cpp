// The administrator password store: the digest on the board's password line.
#include "board/passwd.h"

#include <cstdio>
#include <cstring>

#include "board/inifile.h"
#include "request/helpers.h"
#include "request/request.h"

namespace {

const char KEY[] = "password=";
constexpr int KEY_LEN = sizeof KEY - 1;

} // namespace

bool is_password_line(const char *line) { return m_strncmpi(line, KEY, KEY_LEN) == 0; }

int last_password_line(int count, bool rest) {
  int found = -1;
  // The unsplit rest of a board is no line: a password there would be neither found nor replaced
  // consistently, so it is not one.
  const int lines = whole_lines(count, rest);
  for (int k = 0; k < lines; k++)
    if (is_password_line(inifile_lines[k])) found = k;
  return found;
}

const char *stored_digest_in(int count, bool rest) {
  const int k = last_password_line(count, rest);
  return k >= 0 ? inifile_lines[k] + KEY_LEN : "";
}

char *get_paswd(const char *path, char *result, size_t size, board_status *status) {
  if (status != nullptr) *status = BOARD_OK;
  const int fd = board_open_read(path);
  if (fd < 0) {
    if (status == nullptr) bbs_exit();
    *status = board_read_status();
    if (size > 0) result[0] = '\0';
    return result;
  }
  const int nread = read_inifile(fd);
  board_close_read(fd);
  const int len = notes_length();
  const int count = split_inifile(len);
  snprintf(result, size, "%s", stored_digest_in(count, last_line_is_rest(count, nread, len)));
  return result;
}

board_status change_paswd(const char *path, const char *digest, const char *current) {
  int nread = 0;
  const board_status st = board_begin(path, &nread);
  if (st != BOARD_OK) return st;
  const int len = notes_length();
  const int count = split_inifile(len);
  const bool rest = last_line_is_rest(count, nread, len);
  if (current != nullptr && strcmp(stored_digest_in(count, rest), current) != 0) {
    board_abort();
    return BOARD_STALE;
  }
  FILE *out = board_out();
  if (last_password_line(count, rest) < 0) fprintf(out, "%s%s\n", KEY, digest);
  const int lines = whole_lines(count, rest);
  for (int k = 0; k < lines; k++) {
    const char *line = inifile_lines[k];
    if (is_password_line(line)) {
      fprintf(out, "%s%s\n", KEY, digest);
    } else {
      fprintf(out, "%s\n", line);
    }
  }
  write_rest_back(out, count, rest, len);
  return board_commit();
}
