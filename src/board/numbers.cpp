// Message numbers: the prefix of a numbered line and the board's counter line.
#include "board/numbers.h"

#include <cstdio>
#include <cstring>

#include "base/helpers.h"
#include "board/inifile.h"

namespace {

constexpr int NUMBER_DIGITS_MAX = 18; // below 2^63 whatever the digits
const char NUMBER_KEY[] = "number=";
constexpr int NUMBER_KEY_LEN = sizeof NUMBER_KEY - 1;

// The number written in digits at p (1 to 18 of them, no leading zero), with *end past them; 0
// when there is none.
long long read_number(const char *p, const char **end) {
  if (*p < '1' || *p > '9') return 0;
  long long n = 0;
  int k = 0;
  for (; p[k] >= '0' && p[k] <= '9'; k++) {
    if (k == NUMBER_DIGITS_MAX) return 0;
    n = n * 10 + (p[k] - '0');
  }
  *end = p + k;
  return n;
}

} // namespace

long long message_number(const char *line) {
  constexpr size_t OPEN_LEN = sizeof NUMBER_OPEN - 1;
  constexpr size_t CLOSE_LEN = sizeof NUMBER_CLOSE - 1;
  if (line == nullptr || line[0] != '*' || strncmp(line + 1, NUMBER_OPEN, OPEN_LEN) != 0) return 0;
  const char *end = nullptr;
  const long long n = read_number(line + 1 + OPEN_LEN, &end);
  if (n == 0 || strncmp(end, NUMBER_CLOSE, CLOSE_LEN) != 0) return 0;
  return n;
}

const char *number_prefix(long long n, char *buf) {
  snprintf(buf, NUMBER_PREFIX_BUF, "*" NUMBER_OPEN "%lld" NUMBER_CLOSE, n);
  return buf;
}

bool is_number_line(const char *line) { return m_strncmpi(line, NUMBER_KEY, NUMBER_KEY_LEN) == 0; }

long long board_next_number(int count) {
  long long next = 1;
  for (int k = 0; k < count; k++) {
    const char *line = inifile_lines[k];
    if (!is_number_line(line)) continue;
    const char *end = nullptr;
    const long long n = read_number(line + NUMBER_KEY_LEN, &end);
    next = n > 0 && *end == '\0' ? n : 1;
  }
  return next;
}
