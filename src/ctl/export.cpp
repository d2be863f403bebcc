// bbsctl export and import: a board's messages and its whole archive as JSON Lines in UTF-8, and
// back into a board byte for byte.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "board/archive.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/numbers.h"
#include "ctl/ctl.h"
#include "pages/message_line.h"
#include "pages/stored_message.h"

namespace {

// Where a message is kept: on the board itself, or in the archive's part of that name.
constexpr std::string_view ON_BOARD = "board";

constexpr size_t PART_CHUNK = 1 << 20; // an archive part is read in pieces of this many bytes

// ---- export ---------------------------------------------------------------------------------

std::string base64_of(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back(); // the NUL that sodium writes
  return out;
}

std::string text_of(std::string_view html) {
  std::string text;
  append_shown_text(text, html);
  return text;
}

// One message as a line of JSON: where it is kept, its number, its fields as text when the line
// has the shape of a message line, and always its stored bytes.
void put_message(std::string_view where, std::string_view line) {
  nlohmann::ordered_json j;
  j["where"] = where;
  const long long number = message_number(std::string(line).c_str());
  j["number"] = number > 0 ? nlohmann::ordered_json(number) : nlohmann::ordered_json(nullptr);
  stored_message m;
  const bool whole = read_stored_message(line, m);
  j["parsed"] = whole;
  if (whole) {
    j["date"] = text_of(m.date);
    time_t posted = 0;
    j["time"] = posted_time(m, &posted) ? nlohmann::ordered_json(japan_iso_time(posted)) : nullptr;
    j["name"] = text_of(m.name);
    j["email"] = text_of(m.email);
    j["homepage"] = text_of(m.homepage);
    j["text"] = text_of(m.body);
    j["origin"] = text_of(m.origin);
  }
  j["line"] = base64_of(line);
  const std::string out = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  fwrite(out.data(), 1, out.size(), stdout);
  putchar('\n');
}

// The message lines of the loaded board (count lines): the run of lines after the marker, as the
// board page lists them, comments and empty lines passed over.
std::vector<std::string> board_messages(int count) {
  std::vector<std::string> lines;
  if (bbs_message_startline < 0) return lines;
  for (int k = bbs_message_startline + 1; k < count; k++) {
    const char first = inifile_lines[k][0];
    if (first == '\0' || first == ';') continue;
    if (first != '*') break;
    lines.emplace_back(inifile_lines[k]);
  }
  return lines;
}

// Each line of the first bytes of the open part, oldest first; false when it cannot be read.
bool put_part(int fd, const archive_part &part) {
  std::string chunk(PART_CHUNK, '\0');
  std::string pending;
  long long left = part.bytes;
  off_t at = 0;
  while (left > 0) {
    const size_t want = left < static_cast<long long>(PART_CHUNK) ? static_cast<size_t>(left) : PART_CHUNK;
    const ssize_t n = pread(fd, chunk.data(), want, at);
    if (n <= 0) return false;
    at += n;
    left -= n;
    pending.append(chunk.data(), static_cast<size_t>(n));
    size_t from = 0;
    for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n', from)) {
      put_message(part.name, std::string_view(pending).substr(from, lf - from));
      from = lf + 1;
    }
    pending.erase(0, from);
  }
  // A committed part ends with a whole line; bytes after its last LF are still a message's.
  if (!pending.empty()) put_message(part.name, pending);
  return true;
}

// ---- import ---------------------------------------------------------------------------------

struct imported_line {
  std::string where; // ON_BOARD or a part's name
  std::string bytes; // the line as stored, without its LF
};

// A message line as a board keeps it: from its "*", with no line break and no NUL in it.
bool storable_line(const std::string &bytes) {
  return !bytes.empty() && bytes[0] == '*' && bytes.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Reads every line of the file: false, with the reason said, at the first that is not a message
// of an export, or when the archive's parts come out of order (an export lists them oldest
// first, each part's lines oldest first).
bool read_export(FILE *in, const char *name, std::vector<imported_line> &lines) {
  char *buf = nullptr;
  size_t size = 0;
  long long number = 0;
  std::string last_part;
  bool ok = true;
  for (ssize_t n; ok && (n = getline(&buf, &size, in)) >= 0;) {
    number++;
    std::string_view text(buf, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) continue;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    const char *why = nullptr;
    imported_line l;
    if (j.is_discarded() || !j.is_object()) {
      why = "not a JSON object";
    } else if (!j.contains("where") || !j["where"].is_string() || !j.contains("line") || !j["line"].is_string()) {
      why = "no \"where\" or \"line\" text";
    } else {
      l.where = j["where"].get<std::string>();
      const std::string b64 = j["line"].get<std::string>();
      l.bytes.resize(b64.size());
      size_t len = 0;
      const char *end = nullptr;
      if (l.where != ON_BOARD && !valid_part_name(l.where.c_str())) {
        why = "\"where\" is neither \"board\" nor a part's name YYYY-MM";
      } else if (sodium_base642bin(reinterpret_cast<unsigned char *>(l.bytes.data()), l.bytes.size(), b64.data(),
                                   b64.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
                 end != b64.data() + b64.size()) {
        why = "\"line\" is not base64";
      } else {
        l.bytes.resize(len);
        if (!storable_line(l.bytes)) why = "\"line\" is not one message line (a \"*\" first, no line break or NUL)";
      }
    }
    if (why == nullptr && l.where != ON_BOARD) {
      if (l.where < last_part) why = "the archive's parts are not in order, oldest first";
      last_part = l.where;
    }
    if (why != nullptr) {
      fprintf(stderr, "bbsctl: %s, line %lld: %s; nothing was imported\n", name, number, why);
      ok = false;
    } else {
      lines.push_back(std::move(l));
    }
  }
  free(buf);
  if (ok && ferror(in) != 0) {
    fprintf(stderr, "bbsctl: cannot read %s: %s; nothing was imported\n", name, strerror(errno));
    ok = false;
  }
  return ok;
}

// The month of the move for the archive's writer: this month in Japan, or the newest part's when
// that is later (a clock behind the export's), so that every part keeps the name it had.
void month_of_move(const std::string &newest, int *year, int *month) {
  const time_t now = time(nullptr) + 9 * 60 * 60;
  struct tm t {};
  gmtime_r(&now, &t);
  *year = t.tm_year + 1900;
  *month = t.tm_mon + 1;
  if (newest.empty()) return;
  const int y = std::stoi(newest.substr(0, 4));
  const int m = std::stoi(newest.substr(5, 2));
  if (y * 12 + m > *year * 12 + *month) {
    *year = y;
    *month = m;
  }
}

// What import refuses to write into, said on standard error; null when the board may take it.
const char *unfit_board(int count) {
  if (bbs_message_startline < 0) return "the board has no marker line";
  if (!board_messages(count).empty()) return "the board holds messages: import into a board that holds none";
  if (!archive_parts_loaded(count).empty()) return "the board has an archive already: import into one without";
  return nullptr;
}

// Rewrites the board at path with the imported lines: the archive's parts first, each appended
// in order by the archive's writer (and synced), then the board with its counter past the
// highest number and the record of those parts, in one atomic rewrite.
int write_import(const char *path, const std::vector<imported_line> &lines) {
  int nread = 0;
  const board_status st = board_begin(path, &nread);
  if (st != BOARD_OK) return ctl_rewrite_failed(path, st);
  const split_board b = split_loaded(nread);
  get_bbs_settings(b.count, -1);
  const char *why = unfit_board(b.count);
  if (why != nullptr) {
    board_abort();
    fprintf(stderr, "bbsctl: %s: %s; nothing was imported\n", path, why);
    return 1;
  }
  long long next = board_next_number(b.count);
  std::vector<archive_line> archived;
  std::string newest;
  size_t board_bytes = 0;
  for (const imported_line &l : lines) {
    const long long n = message_number(l.bytes.c_str());
    if (n >= next) next = n + 1;
    if (l.where == ON_BOARD) {
      board_bytes += l.bytes.size() + 1;
      continue;
    }
    newest = l.where;
    archived.push_back({l.bytes.c_str(), std::stoi(l.where.substr(0, 4)), std::stoi(l.where.substr(5, 2))});
  }
  std::vector<archive_part> parts;
  std::vector<archive_part> removed;
  int year = 0;
  int month = 0;
  month_of_move(newest, &year, &month);
  if (!archived.empty() && !archive_append(archived, year, month, LLONG_MAX, parts, removed)) {
    board_abort();
    fprintf(stderr, "bbsctl: %s: the archive could not be written; nothing was imported\n", path);
    return 1;
  }
  FILE *out = board_out();
  const int marker = bbs_message_startline;
  const int whole = whole_lines(b.count, b.rest);
  for (int k = 0; k < marker; k++) {
    if (is_number_line(inifile_lines[k]) || is_archive_record_line(inifile_lines[k])) continue;
    fprintf(out, "%s\n", inifile_lines[k]);
  }
  fprintf(out, "number=%lld\n", next);
  archive_write_record(out, parts);
  fprintf(out, "%s\n", inifile_lines[marker]);
  for (const imported_line &l : lines) {
    if (l.where == ON_BOARD) fprintf(out, "%s\n", l.bytes.c_str());
  }
  for (int k = marker + 1; k < whole; k++) fprintf(out, "%s\n", inifile_lines[k]);
  if (board_out_size() > static_cast<size_t>(NOTES_MAX)) {
    board_abort();
    fprintf(stderr,
            "bbsctl: %s: the board's %zu bytes of messages do not fit in the 300000 bytes a board holds; "
            "nothing was imported\n",
            path, board_bytes);
    return 1;
  }
  write_rest_back(out, b.count, b.rest, b.len);
  const board_status done = board_commit();
  if (done != BOARD_OK) return ctl_rewrite_failed(path, done);
  return 0;
}

} // namespace

int ctl_export(const char *dir, const char *board) {
  ctl_board board_read;
  const int bad = ctl_read_board(dir, board, board_read);
  if (bad != 0) return bad;
  const char *path = board_read.path;
  const int count = board_read.b.count;
  // The board's messages and the parts its record commits, as one moment of the board: each part
  // is opened under the board's lock, so that a post that takes an old part out of the archive
  // afterwards leaves it readable here.
  const std::vector<std::string> messages = board_messages(count);
  const std::vector<archive_part> parts = archive_parts_loaded(count);
  std::vector<int> part_fds(parts.size(), -1);
  for (size_t k = 0; k < parts.size(); k++) part_fds[k] = archive_open_part(path, parts[k].name);
  board_close_read(board_read.fd);

  int status = 0;
  for (const std::string &line : messages) put_message(ON_BOARD, line);
  for (size_t k = parts.size(); k-- > 0;) { // oldest first
    if (part_fds[k] < 0 || !put_part(part_fds[k], parts[k])) {
      fprintf(stderr, "bbsctl: cannot read the archive's part %s of %s: %s\n", parts[k].name, path, strerror(errno));
      status = 1;
    }
    if (part_fds[k] >= 0) close(part_fds[k]);
  }
  fflush(stdout);
  if (ferror(stdout) != 0) {
    fputs("bbsctl: the export could not be written\n", stderr);
    return 1;
  }
  return status;
}

int ctl_import(const char *dir, const char *board, const char *file) {
  char path[CTL_PATH_BUF];
  const int bad = ctl_board_path(dir, board, path, sizeof path);
  if (bad != 0) return bad;
  const bool from_stdin = file == nullptr || strcmp(file, "-") == 0;
  FILE *in = from_stdin ? stdin : fopen(file, "r");
  if (in == nullptr) {
    fprintf(stderr, "bbsctl: cannot open %s: %s\n", file, strerror(errno));
    return 1;
  }
  std::vector<imported_line> lines;
  const bool read = read_export(in, from_stdin ? "standard input" : file, lines);
  if (!from_stdin) fclose(in);
  if (!read) return 1;
  // A board file that its owner just made (shorter than a board) gets the default board first,
  // as its first view would give it.
  if (!board_create_default(path)) {
    fprintf(stderr, "bbsctl: %s could not be made a board; nothing was imported\n", path);
    return 1;
  }
  const int status = write_import(path, lines);
  if (status != 0) return status;
  size_t on_board = 0;
  for (const imported_line &l : lines) on_board += l.where == ON_BOARD ? 1 : 0;
  printf("imported %zu messages into %s: %zu on the board, %zu in its archive\n", lines.size(), path, on_board,
         lines.size() - on_board);
  return 0;
}
