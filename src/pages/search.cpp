// The word search: the form, the words, the reading of each message, the marks and the pages
// of results, bounded in cost by a byte budget and by the site's limit on costly steps.
#include "pages/search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fragments.h"
#include "base/html.h"
#include "base/response.h"
#include "base/state.h"
#include "base/texts.h"
#include "board/archive.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/limits.h"
#include "board/origin.h"
#include "input/forms.h"
#include "kanji/kconv.h"
#include "pages/board_look.h"
#include "pages/pages.h"
#include "pages/shown_text.h"
#include "pages/width_fold_table.h"

namespace {

struct search_word {
  char text[SEARCH_WORD_MAX];
  size_t len;
};
search_word words[SEARCH_WORDS_MAX];
int word_count = 0;

shown_text shown_words; // take_search_words: the words as read
shown_text shown_part;  // line_matches, write_marked_line: the part of a line being read

constexpr size_t CONVERTED_BUF = 4096;
char converted[CONVERTED_BUF]; // the words in Shift_JIS

// The two parts of a message line that a search reads: the poster's name and the text, each
// between the markup that write_message_line puts around it. A line that holds neither (a line
// written by hand) is read whole.
struct line_part {
  const char *open;
  const char *close;
};
constexpr line_part LINE_PARTS[] = {
    {"BGCOLOR=\"#E8FFEE\"><FONT SIZE=\"+1\">", "</FONT></TD>"},
    {"BGCOLOR=\"#FFFFFF\"><TR><TD>", "</TD></TR></TABLE>"},
};
constexpr int PARTS = 2;

struct span {
  size_t at;
  size_t len;
};

// Where each part lies in the line; false when the line holds neither.
bool find_parts(const char *line, span (&found)[PARTS]) {
  bool any = false;
  for (int k = 0; k < PARTS; k++) {
    found[k] = {0, 0};
    const char *open = strstr(line, LINE_PARTS[k].open);
    if (open == nullptr) continue;
    const char *text = open + strlen(LINE_PARTS[k].open);
    const char *close = strstr(text, LINE_PARTS[k].close);
    if (close == nullptr) close = text + strlen(text);
    found[k] = {static_cast<size_t>(text - line), static_cast<size_t>(close - text)};
    any = true;
  }
  if (!any) found[0] = {1, strlen(line) - 1};
  return any;
}

// Calls each with each part of the line that a search reads, the part read into shown_part.
template <typename Each> void read_parts(const char *line, Each each) {
  span parts[PARTS];
  find_parts(line, parts);
  for (const span &part : parts) {
    if (part.len == 0) continue;
    make_shown(shown_part, line + part.at, part.len, STORED_FOR_SEARCH);
    each(part);
  }
}

bool word_at(const shown_text &s, size_t k, const search_word &w) {
  return k + w.len <= s.len && memcmp(s.text + k, w.text, w.len) == 0;
}

// Where the word is first found in the shown text from k on, on a character's start; or s.len.
size_t find_word(const shown_text &s, size_t k, const search_word &w) {
  for (; k < s.len; k += shown_char_len(s, k))
    if (word_at(s, k, w)) return k;
  return s.len;
}

// ---- the look at a line's bytes before it is read ---------------------------------------------
// Reading a line as the board shows it costs far more than looking for bytes in it. A character
// of a word comes out of the reading only from a few byte strings of the line: its own bytes,
// its other letter case, its full-width form (a letter or digit) or half-width form (a katakana,
// alone or with its voiced or semi-voiced mark), the entity of "&", "<", ">" or '"', a byte
// FD-FF for its unit, or a character reference. So a line that holds none of a character's byte
// strings, and no "&#" (a reference may stand for any character), cannot hold the word, and is
// passed over unread. Each character of each word is such a mark, the rarest first: a mark that
// no line would miss (an ASCII letter is in every line's markup) is looked for last.

struct raw_form {
  char bytes[8];
  size_t len;
  size_t key; // the byte looked for first: the one least likely in other places of a line
};
constexpr int FORMS_MAX = 8; // an ASCII letter has four, a katakana at most its own and three half-width
struct word_mark {
  raw_form forms[FORMS_MAX];
  int count;
  int cost;      // how many lines it is likely to let through
  bool too_many; // more forms than FORMS_MAX (none has): every line holds it
};
word_mark marks[SEARCH_WORDS_MAX * SEARCH_WORD_MAX];
int mark_count = 0;

// How likely a byte is in a line where it is no part of the word: 82 leads every hiragana, ASCII
// is the markup's, 81 and 83 lead the signs and the katakana; any other byte is a kanji's lead
// or a trail.
int commonness(unsigned char b) { return b == 0x82 ? 3 : b < 0x80 ? 2 : b == 0x81 || b == 0x83 ? 1 : 0; }

void add_form(word_mark &m, const char *bytes, size_t len) {
  if (m.count == FORMS_MAX) {
    m.too_many = true;
    return;
  }
  raw_form &f = m.forms[m.count++];
  memcpy(f.bytes, bytes, len);
  f.len = len;
  f.key = 0;
  for (size_t k = 1; k < len; k++)
    if (commonness(static_cast<unsigned char>(bytes[k])) <= commonness(static_cast<unsigned char>(bytes[f.key])))
      f.key = k;
  m.cost += len == 1 ? 16 : 1; // a single byte is also a trail byte or markup
}

void add_pair(word_mark &m, unsigned a, unsigned b) {
  const char pair[2] = {static_cast<char>(a), static_cast<char>(b)};
  add_form(m, pair, 2);
}

// The byte strings of a line from which the reading of stored lines gives the character c of n
// bytes (n is 1, 2 or 4, a whole character of a word as read).
void forms_of(word_mark &m, const unsigned char *c, size_t n) {
  m.count = 0;
  m.cost = 0;
  m.too_many = false;
  if (n == 1 && c[0] < 0x80) {
    const unsigned char b = c[0];
    static const struct {
      unsigned char c;
      const char *entity;
      bool as_is; // a "<" of a line always opens a tag
    } entities[] = {{'<', "&lt;", false}, {'>', "&gt;", true}, {'"', "&quot;", true}};
    bool as_is = true;
    for (const auto &e : entities) {
      if (e.c != b) continue;
      add_form(m, e.entity, strlen(e.entity));
      as_is = e.as_is;
    }
    if (as_is) add_form(m, reinterpret_cast<const char *>(c), 1); // "&amp;" holds its "&"
    if (b >= 'a' && b <= 'z') {
      const char upper = static_cast<char>(b - 'a' + 'A');
      add_form(m, &upper, 1);
      add_pair(m, 0x82, 0x60U + static_cast<unsigned>(b - 'a'));
      add_pair(m, 0x82, 0x81U + static_cast<unsigned>(b - 'a'));
    } else if (b >= '0' && b <= '9') {
      add_pair(m, 0x82, 0x4FU + static_cast<unsigned>(b - '0'));
    }
    return;
  }
  if (n == 1) { // a byte 80 or A0, read as itself
    add_form(m, reinterpret_cast<const char *>(c), 1);
    return;
  }
  if (n == 2) {
    add_pair(m, c[0], c[1]);
    const unsigned code = static_cast<unsigned>(c[0]) << 8 | c[1];
    for (unsigned h = 0xA1; h <= 0xDF; h++) {
      const half_kana &k = HALF_KANA[h - 0xA1];
      const char alone = static_cast<char>(h);
      if (k.alone == code) add_form(m, &alone, 1);
      if (k.voiced == code) add_pair(m, h, 0xDE);
      if (k.semi_voiced == code) add_pair(m, h, 0xDF);
    }
    return;
  }
  // A unit: from a reference, or for a byte FD-FF from that byte.
  const unsigned long v = (c[1] & 0x7FUL) << 14 | (c[2] & 0x7FUL) << 7 | (c[3] & 0x7FUL);
  if (v >= 0x110000UL + SHOWN_UNIT && v <= 0x1100FFUL) {
    const char b = static_cast<char>(v - 0x110000UL);
    add_form(m, &b, 1);
  }
}

// The marks of the word at [k, end) of the words as read: each whole character (a lead byte or a
// unit's first byte cut off by the end of the words is none).
void add_marks(const shown_text &s, size_t k, size_t end) {
  for (size_t j = k; j < end; j += shown_char_len(s, j)) {
    const auto *c = reinterpret_cast<const unsigned char *>(s.text + j);
    const size_t n = shown_char_len(s, j);
    const bool whole = n == 4 || n == 2 || (c[0] != SHOWN_UNIT && !sjis_lead_byte(c[0]));
    if (!whole) continue;
    forms_of(marks[mark_count++], c, n);
  }
}

// Whether the n bytes at text hold the bytes of the form: each place of its key byte (memchr, which
// the C library does many bytes at a time, unlike memmem) is compared whole.
bool holds_form(const char *text, size_t n, const raw_form &f) {
  const char *end = text + n;
  for (const char *p = text + f.key; p < end; p++) {
    p = static_cast<const char *>(memchr(p, f.bytes[f.key], static_cast<size_t>(end - p)));
    if (p == nullptr) return false;
    if (p + (f.len - f.key) <= end && memcmp(p - f.key, f.bytes, f.len) == 0) return true;
  }
  return false;
}

bool holds_mark(const char *line, size_t n, const word_mark &m) {
  if (m.too_many) return true;
  for (int f = 0; f < m.count; f++)
    if (holds_form(line, n, m.forms[f])) return true;
  return false;
}

// Whether a line holds "&#", the start of any character reference.
const raw_form REFERENCE = {{'&', '#'}, 2, 0};

// A search goes on from a message of the board ("b" and its position) or from a line start of a
// part of the archive ("a", the part, "." and the offset); empty: from the board's newest.
struct cursor {
  bool in_archive = false;
  int after = 0; // board messages passed
  char part[8] = {};
  long long before = 0; // the part's lines before this offset are left
};

bool read_cursor(const char *text, cursor *c) {
  if (text[0] == '\0') return true;
  char *end = nullptr;
  if (text[0] == 'b') {
    const long v = strtol(text + 1, &end, 10);
    c->after = static_cast<int>(v);
    return end != text + 1 && *end == '\0' && v >= 0 && v <= LINES_MAX;
  }
  if (text[0] != 'a' || strlen(text) < 10 || text[8] != '.') return false;
  memcpy(c->part, text + 1, 7);
  if (!valid_part_name(c->part)) return false;
  const long long v = strtoll(text + 9, &end, 10);
  c->in_archive = true;
  c->before = v;
  return end != text + 9 && *end == '\0' && v >= 0;
}

void write_words_param(FILE *out) {
  fputs("search=", out);
  url_word(out, converted, strlen(converted));
  fputs("&amp;" KANJI_MARK_FIELD "=", out);
  url_word(out, T_KANJI_MARK, strlen(T_KANJI_MARK));
  write_board_param(out);
}

void go_on_link(const char *from, const char *label) {
  fprintf(req.out, "<P><A HREF=\"%s?", program_name());
  write_words_param(req.out);
  fprintf(req.out, "&amp;from=%s\">%s</A></P>\n", from, label);
}

struct results {
  int shown = 0;
  long long read = 0; // bytes of the archive read
  const archive_part *part = nullptr;
  char stopped[32] = {}; // where the next page goes on, when this one stopped
  bool budget_spent = false;
};

void show_result(results &r, const char *line, const char *where_part, long long at) {
  char number[NUMBER_CELL_BUF];
  char *marked = nullptr;
  size_t size = 0;
  FILE *m = open_memstream(&marked, &size);
  if (m == nullptr) return;
  write_marked_line(m, line);
  fclose(m);
  message_table(number_cell(line, ++r.shown, number, sizeof number), marked);
  free(marked);
  fputs("<P><A HREF=\"", req.out);
  if (where_part == nullptr) {
    write_board_url(req.out);
    fputs("\">" T_ON_BOARD "</A></P>\n", req.out);
    return;
  }
  fprintf(req.out, "%s?archive=%s&amp;page=%lld", program_name(), where_part, part_page_of(r.part->bytes, at));
  write_board_param(req.out);
  fputs("\">" T_IN_ARCHIVE "</A></P>\n", req.out);
}

bool search_line(void *context, char *line, long long at) {
  auto &r = *static_cast<results *>(context);
  const size_t n = strlen(line);
  r.read += static_cast<long long>(n) + 1;
  if (line[0] == '*' && line_may_match(line, n) && line_matches(line)) show_result(r, line, r.part->name, at);
  const bool full = r.shown >= SEARCH_RESULTS;
  r.budget_spent = !full && r.read >= SEARCH_BUDGET;
  if (full || r.budget_spent) snprintf(r.stopped, sizeof r.stopped, "a%s.%lld", r.part->name, at);
  return !full && !r.budget_spent;
}

void search_board(results &r, int count, const cursor &from) {
  int position = 0;
  newest_messages(count, [&](const char *line) {
    if (++position <= from.after || !line_may_match(line, strlen(line)) || !line_matches(line)) return true;
    show_result(r, line, nullptr, 0);
    if (r.shown < SEARCH_RESULTS) return true;
    snprintf(r.stopped, sizeof r.stopped, "b%d", position);
    return false;
  });
}

void search_archive(results &r, const std::vector<archive_part> &parts, const cursor &from) {
  bool started = !from.in_archive;
  for (const archive_part &part : parts) {
    if (!started && strcmp(part.name, from.part) != 0) continue;
    const long long hi = started ? part.bytes : (from.before < part.bytes ? from.before : part.bytes);
    started = true;
    const int fd = archive_open_part(board_path(), part.name);
    if (fd < 0) continue;
    r.part = &part;
    part_lines_back(fd, 0, hi, search_line, &r);
    close(fd);
    if (r.stopped[0] != '\0') return;
  }
}

[[noreturn]] void search_notice(const char *text) {
  fprintf(req.out, "<P>%s</P>\n", text);
  board_look_close();
  bbs_exit();
}

} // namespace

search_words_verdict take_search_words(const char *text, size_t n) {
  word_count = 0;
  mark_count = 0;
  make_shown(shown_words, text, n, WORDS_FOR_SEARCH);
  const shown_text &s = shown_words;
  for (size_t k = 0; k < s.len;) {
    const size_t c = shown_char_len(s, k);
    const bool space =
        s.text[k] == ' ' || s.text[k] == '\t' || s.text[k] == '\n' || (c == 2 && memcmp(s.text + k, T_ZSPACE, 2) == 0);
    if (space) {
      k += c;
      continue;
    }
    size_t end = k;
    while (end < s.len) {
      const size_t e = shown_char_len(s, end);
      if (s.text[end] == ' ' || s.text[end] == '\t' || s.text[end] == '\n' ||
          (e == 2 && memcmp(s.text + end, T_ZSPACE, 2) == 0))
        break;
      end += e;
    }
    if (word_count == SEARCH_WORDS_MAX) return SEARCH_WORDS_TOO_MANY;
    if (end - k > SEARCH_WORD_MAX) return SEARCH_WORDS_TOO_LONG;
    search_word &w = words[word_count++];
    memcpy(w.text, s.text + k, end - k);
    w.len = end - k;
    add_marks(s, k, end);
    k = end;
  }
  std::stable_sort(marks, marks + mark_count, [](const word_mark &a, const word_mark &b) { return a.cost < b.cost; });
  return word_count == 0 ? SEARCH_WORDS_EMPTY : SEARCH_WORDS_OK;
}

bool line_may_match(const char *line, size_t n) {
  // First the whole line, which most lines fail at once; a line that passes is looked at again
  // in the two parts that are read alone, since the markup around them holds letters of its own
  // (an ASCII word passes the first look in every line).
  for (int m = 0; m < mark_count; m++)
    if (!holds_mark(line, n, marks[m])) return holds_form(line, n, REFERENCE);
  span parts[PARTS];
  find_parts(line, parts);
  for (int m = 0; m < mark_count; m++) {
    bool held = false;
    for (const span &part : parts) held = held || (part.len > 0 && holds_mark(line + part.at, part.len, marks[m]));
    if (!held) return holds_form(line, n, REFERENCE);
  }
  return true;
}

bool line_matches(const char *line) {
  unsigned found = 0;
  read_parts(line, [&](const span &) {
    for (int w = 0; w < word_count; w++)
      if (find_word(shown_part, 0, words[w]) < shown_part.len) found |= 1U << w;
  });
  return word_count > 0 && found == (1U << word_count) - 1;
}

void write_marked_line(FILE *out, const char *line) {
  size_t written = 0;
  read_parts(line, [&](const span &part) {
    // Which bytes of the part a hit covers: from its first character's start to the next
    // character's start after it.
    std::vector<bool> hit(part.len, false);
    for (int w = 0; w < word_count; w++) {
      for (size_t k = find_word(shown_part, 0, words[w]); k < shown_part.len;
           k = find_word(shown_part, k + shown_char_len(shown_part, k), words[w])) {
        const size_t from = shown_part.from[k];
        const size_t to = k + words[w].len < shown_part.len ? shown_part.from[k + words[w].len] : part.len;
        for (size_t b = from; b < to; b++) hit[b] = true;
      }
    }
    fwrite(line + written, 1, part.at - written, out);
    const char *text = line + part.at;
    bool open = false;
    for (size_t b = 0; b < part.len;) {
      if (text[b] == '<') {
        if (open) fputs("</MARK>", out);
        open = false;
        const char *close = static_cast<const char *>(memchr(text + b, '>', part.len - b));
        const size_t n = close != nullptr ? static_cast<size_t>(close - (text + b)) + 1 : part.len - b;
        fwrite(text + b, 1, n, out);
        b += n;
        continue;
      }
      if (hit[b] != open) fputs(hit[b] ? "<MARK>" : "</MARK>", out);
      open = hit[b];
      putc(text[b], out);
      b++;
    }
    if (open) fputs("</MARK>", out);
    written = part.at + part.len;
  });
  fputs(line + written, out);
}

void search_form(const char *words_shown) {
  fprintf(req.out, "<FORM METHOD=\"GET\" ACTION=\"%s\" NAME=\"bbss\">", program_name());
  if (!is_default_board()) {
    fputs("<INPUT TYPE=\"hidden\" NAME=\"board\" VALUE=\"", req.out);
    const size_t n = strlen(req.target_file_name);
    html_attr(req.out, std::string(req.target_file_name, n >= 4 ? n - 4 : 0).c_str());
    fputs("\">", req.out);
  }
  fputs("<INPUT TYPE=\"hidden\" NAME=\"" KANJI_MARK_FIELD "\" VALUE=\"" T_KANJI_MARK "\">"
        "<LABEL FOR=\"search\">" T_SEARCH "</LABEL> <INPUT TYPE=\"text\" NAME=\"search\" ID=\"search\" SIZE=\"24\"",
        req.out);
  if (words_shown != nullptr) {
    fputs(" VALUE=\"", req.out);
    html_attr(req.out, words_shown);
    fputs("\"", req.out);
  }
  fprintf(req.out, "> <INPUT TYPE=\"submit\" VALUE=\"" T_SEARCH_BUTTON "\"> <A HREF=\"%s?archive=", program_name());
  write_board_param(req.out);
  fputs("\">" T_ARCHIVE "</A></FORM>\n", req.out);
}

void search_page() {
  board_page_view view;
  const int count = open_board_for_page(view);
  if (count < 0) {
    if (view.failure == BOARD_PAGE_BUSY) board_busy_page();
    open_failure_page();
  }
  cursor from;
  if (!read_cursor(req.search_from, &from)) url_error_page();
  // The words come in the code of the form's page, told by its known text, as a post's do.
  const char *typed[1] = {req.search_words};
  const int code = kanji_post_code(req.search_marked ? req.search_mark : nullptr, typed, 1);
  int n = kf_convert(code == KANJI_EUC ? "euc" : "sjis", "sjis", req.search_words, strlen(req.search_words), converted,
                     sizeof converted - 1);
  if (n < 0) n = 0;
  converted[n] = '\0';
  response_cache("private, no-cache");
  response_head("text/html");
  board_look_open();
  search_form(converted);
  if (req.search_long) search_notice(T_SEARCH_TOO_LONG);
  switch (take_search_words(converted, static_cast<size_t>(n))) {
  case SEARCH_WORDS_EMPTY: search_notice(T_SEARCH_EMPTY);
  case SEARCH_WORDS_TOO_MANY: search_notice(T_SEARCH_TOO_MANY);
  case SEARCH_WORDS_TOO_LONG: search_notice(T_SEARCH_TOO_LONG);
  case SEARCH_WORDS_OK: break;
  }
  fputs("<H2>" T_SEARCH "</H2>\n", req.out);
  results r;
  message_tables_begin(/*nested=*/false, program_name(), "");
  if (!from.in_archive) search_board(r, count, from);
  // The archive may be many megabytes: reading it is a costly step of the site's, one at a time
  // for the board's searches (a lane of their own, beside its password checks) and within the
  // site's slots. It spends no budget of the visitor's origin, which is the password checks'.
  const std::vector<archive_part> parts = archive_parts_loaded(count);
  if (r.stopped[0] == '\0' && !parts.empty()) {
    char lane[BOARD_PATH_BUF + 8];
    snprintf(lane, sizeof lane, "%s?search", board_path());
    if (costly_begin(lane, request_origin()) != COSTLY_GRANTED) search_notice(T_SEARCH_BUSY);
    search_archive(r, parts, from);
    costly_end_given_back();
  }
  if (r.shown == 0 && r.stopped[0] == '\0') fputs("<P>" T_SEARCH_NONE "</P>\n", req.out);
  if (r.budget_spent) {
    fputs("<P>" T_SEARCH_PARTIAL "</P>\n", req.out);
    go_on_link(r.stopped, T_SEARCH_GO_ON);
  } else if (r.stopped[0] != '\0') {
    go_on_link(r.stopped, T_NEXT_PAGE);
  }
  fputs("<P><A HREF=\"", req.out);
  write_board_url(req.out);
  fputs("\">" T_TO_BOARD "</A></P>\n", req.out);
  board_look_close();
}
