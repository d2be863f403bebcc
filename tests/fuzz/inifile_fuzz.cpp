// Fuzz target for the board file split into lines and the settings read from them.
//
// Input: byte 0 with its three low bits set stretches the rest to the most a board loads (the rest
// repeated; a slow case, so kept rare); the rest is the board file. It is loaded as the loader
// leaves it (NUL-terminated, stray bytes after the end), split once with its loaded length and once
// up to its first NUL, and read for settings with either default marker.
//
// A split must only cut the text at line breaks: the sole changes are NULs written over CR or LF,
// one for each line after the first; a line starts right after its break (two bytes for CR LF or
// LF CR); a line holds no further break except after a Shift_JIS lead byte, unless it is the last
// of LINES_MAX lines, which keeps the unsplit rest. Every settings value lies in its own line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "board/inifile.h"

// The checks walk whole boards; left uninstrumented, they leave the fuzzer's time to the code under test.
#define UNTRACED __attribute__((no_sanitize("coverage")))

namespace {

void check(bool ok) {
  if (!ok) abort();
}

std::vector<char> original; // the loaded board before a split

bool is_break(char c) { return c == '\r' || c == '\n'; }

bool is_lead(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

UNTRACED void load(int n) {
  memcpy(notes, original.data(), static_cast<size_t>(n));
  notes[n] = '\0';
  // Bytes a short read leaves behind after the end; the split must never look at them.
  for (int k = n + 1; k < std::min(n + 64, NOTES_MAX); k++) notes[k] = '\n';
  notes[NOTES_MAX] = '\0';
  notes[NOTES_MAX + 1] = '\0';
}

UNTRACED int split_and_check(int len) {
  const int count = split_inifile(len);
  check(count >= 1 && count <= LINES_MAX);
  check(inifile_lines[0] == notes);
  std::vector<long> starts;
  for (int k = 0; k < count; k++) {
    const long s = inifile_lines[k] - notes;
    check(s >= 0 && s <= NOTES_MAX + 1);
    if (k > 0) check(s > starts.back());
    starts.push_back(s);
  }
  check(starts.back() <= len + 1);

  // The only bytes changed are the breaks that end lines 0 .. count-2.
  std::vector<long> cuts;
  for (long p = 0; p <= len && p < NOTES_MAX + 2; p++) {
    if (notes[p] == original[static_cast<size_t>(p)]) continue;
    check(notes[p] == '\0' && is_break(original[static_cast<size_t>(p)]));
    cuts.push_back(p);
  }
  check(cuts.size() == static_cast<size_t>(count - 1));
  for (int k = 1; k < count; k++) {
    const long cut = cuts[static_cast<size_t>(k - 1)];
    const long next = starts[static_cast<size_t>(k)];
    check(cut >= starts[static_cast<size_t>(k - 1)] && cut < len);
    const char a = original[static_cast<size_t>(cut)];
    const char b = original[static_cast<size_t>(cut + 1)];
    const bool pair = (a == '\r' && b == '\n') || (a == '\n' && b == '\r');
    check(next == cut + (pair ? 2 : 1));
    // Between its start and its break a line holds no break that is not a lead byte's second byte.
    for (long p = starts[static_cast<size_t>(k - 1)]; p < cut; p++)
      if (is_break(original[static_cast<size_t>(p)])) check(p > 0 && is_lead(original[static_cast<size_t>(p - 1)]));
  }
  if (count < LINES_MAX) {
    for (long p = starts.back(); p < len; p++)
      if (is_break(original[static_cast<size_t>(p)])) check(p > 0 && is_lead(original[static_cast<size_t>(p - 1)]));
  }
  return count;
}

// A value found for a key lies just after that key at the start of one of the lines.
UNTRACED void check_value(const char *value, const char *key, int count) {
  if (value == nullptr) return;
  const size_t n = strlen(key);
  check(value >= notes + n && value <= notes + NOTES_MAX + 1);
  const char *line = value - n;
  check(strncasecmp(line, key, n) == 0);
  bool is_line = false;
  for (int k = 0; k < count && !is_line; k++) is_line = inifile_lines[k] == line;
  check(is_line);
  check(memchr(value, '\0', static_cast<size_t>(notes + NOTES_MAX + 2 - value)) != nullptr);
}

UNTRACED void settings_and_check(int count, int default_marker) {
  get_bbs_settings(count, default_marker);
  check_value(bbs_title, "title=", count);
  check_value(bbs_target, "target=", count);
  check_value(bbs_background, "background=", count);
  check_value(bbs_bodytitle, "bodytitle=", count);
  check_value(bbs_bodyoption, "bodyoption=", count);
  const int m = bbs_message_startline;
  check(m >= -1 && m < count);
  check(m >= default_marker);
  if (m != default_marker) check(strncasecmp(inifile_lines[m], "message lines:", 14) == 0);
  // The marker is the last one: no later line starts with it.
  for (int k = std::max(m + 1, 0); k < count; k++) check(strncasecmp(inifile_lines[k], "message lines:", 14) != 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool stretch = (data[0] & 7) == 7;
  const auto *text = reinterpret_cast<const char *>(data) + 1;
  const size_t text_len = size - 1;
  size_t n = std::min(text_len, static_cast<size_t>(NOTES_MAX));
  original.assign(NOTES_MAX + 2, '\0');
  if (stretch && text_len > 0) {
    memcpy(original.data(), text, n);
    for (size_t have = n; have < static_cast<size_t>(NOTES_MAX); have *= 2)
      memcpy(original.data() + have, original.data(), std::min(have, NOTES_MAX - have));
    n = NOTES_MAX;
  } else {
    memcpy(original.data(), text, n);
  }
  const int loaded = static_cast<int>(n);

  load(loaded);
  int count = split_and_check(loaded);
  settings_and_check(count, 0);
  settings_and_check(count, -1);

  // Up to the first NUL, as every reader but the board page splits it: the same split without one.
  const auto len = static_cast<int>(strnlen(original.data(), n));
  if (len == loaded) return 0;
  load(loaded);
  check(notes_length() == len);
  count = split_and_check(len);
  settings_and_check(count, 0);
  settings_and_check(count, -1);
  return 0;
}
