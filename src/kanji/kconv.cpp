// Japanese code detection (Shift_JIS or EUC-JP, JIS escapes) and conversion to Shift_JIS in memory.
#include "kanji/kconv.h"

#include <algorithm>
#include <cstring>

#include "base/helpers.h"
#include "base/request.h"
#include "kanji/euc3_table.h"
#include "kanji/kana_freq.h"
#include "kanji/unicode.h"

namespace {

// Code numbers of the configured input code, the input code in effect and the output code.
constexpr int CODE_AUTO = 0; // input: guess (configured) or unknown (in effect)
constexpr int CODE_SJIS = 1;
constexpr int CODE_EUC = 2;
constexpr int CODE_JIS = 3; // output only

constexpr size_t SAMPLE_MAX = 4096; // bytes held by the one look-ahead that guess judges

constexpr int ESC = 0x1B;
constexpr int SO = 0x0E;
constexpr int SI = 0x0F;
constexpr int CR = 0x0D;
constexpr int LF = 0x0A;

// The input of one conversion.
struct MemSource {
  const unsigned char *data; // input bytes, not NUL-terminated
  size_t size;               // count of input bytes
  size_t position;           // index of the next byte to read
};

// The output of one conversion.
struct MemSink {
  char *buffer;    // output bytes
  size_t capacity; // bytes the buffer may take
  size_t length;   // bytes written so far
  bool overflow;   // set by the first write that found no room; later writes fail too
};

// The codes are settings of the request, kept from call to call and changed only by a call that
// names a known code: a call that names another code (or none) converts with the codes of the
// call before it. Callers rely on this, so it stays. They live in the request record, so a new
// request starts from guessing the input and writing Shift_JIS.

// The other state of one conversion (the source and sink, the input code in effect, the
// look-ahead, the counted CRs and the error) lives in locals of tosjis, so that the work done
// for each byte stays in registers: a store through the output's char pointer would otherwise
// make the compiler reload every piece of state after every byte.

inline int mem_getc(MemSource &src) {
  if (src.position >= src.size) return -1;
  return src.data[src.position++];
}

inline int mem_putc(int v, MemSink &sink) {
  // Once the buffer is full it stays full, so the length test alone finds every later write.
  if (sink.length >= sink.capacity) {
    sink.overflow = true;
    return -1;
  }
  sink.buffer[sink.length++] = static_cast<char>(static_cast<unsigned char>(v & 0xFF));
  return v;
}

bool in_range(int c, int lo, int hi) { return static_cast<unsigned>(c - lo) <= static_cast<unsigned>(hi - lo); }

// Rows of JIS X 0208 that hold characters in EUC-JP, as lead bytes: 1-8 (symbols, kana,
// Latin, Greek, Cyrillic, rules), 13 (the circled and Roman numerals that some EUC-JP writers
// add) and 16-84 (the kanji).
bool euc_lead(int c) { return in_range(c, 0xB0, 0xF4) || in_range(c, 0xA1, 0xA8) || c == 0xAD; }

// Shift_JIS lead bytes as Windows writes them: the JIS X 0208 rows and the IBM extensions
// (0xFA-0xFC); 0xF0-0xF9 are the user-defined area, which no real text uses.
bool sjis_lead(int c) { return in_range(c, 0x81, 0x9F) || in_range(c, 0xE0, 0xEF) || in_range(c, 0xFA, 0xFC); }

bool sjis_trail(int d) { return in_range(d, 0x40, 0xFC) && d != 0x7F; }

// Whether the sample reads as EUC-JP from end to end. A character that the end of the sample
// cuts off counts only when the sample is full: then the input goes on past it.
bool valid_euc(const unsigned char *sample, size_t n) {
  for (size_t k = 0; k < n;) {
    const int c = sample[k];
    if (c < 0x80) {
      k += 1;
      continue;
    }
    if (c != 0x8E && c != 0x8F && !euc_lead(c)) return false;
    const size_t width = c == 0x8F ? 3 : 2;
    if (k + width > n) return n == SAMPLE_MAX;
    const int d = sample[k + 1];
    if (c == 0x8E) {
      if (!in_range(d, 0xA1, 0xDF)) return false;
    } else if (c == 0x8F) {
      if (!in_range(d, 0xA1, 0xFE) || !in_range(sample[k + 2], 0xA1, 0xFE)) return false;
    } else if (!in_range(d, 0xA1, 0xFE)) {
      return false;
    }
    k += width;
  }
  return true;
}

// Whether the sample reads as Shift_JIS from end to end, on the same terms.
bool valid_sjis(const unsigned char *sample, size_t n) {
  for (size_t k = 0; k < n;) {
    const int c = sample[k];
    if (c < 0x80 || in_range(c, 0xA1, 0xDF)) {
      k += 1;
      continue;
    }
    if (!sjis_lead(c)) return false;
    if (k + 1 >= n) return n == SAMPLE_MAX;
    if (!sjis_trail(sample[k + 1])) return false;
    k += 2;
  }
  return true;
}

// The cost of one JIS X 0208 character, row and cell 1-based.
int char_cost(int row, int cell) {
  const unsigned short *first = kana_freq::CHAR_CODE + kana_freq::ROW_START[row];
  const unsigned short *last = kana_freq::CHAR_CODE + kana_freq::ROW_START[row + 1];
  const auto key = static_cast<unsigned short>(row << 8 | cell);
  const unsigned short *at = std::lower_bound(first, last, key);
  if (at != last && *at == key) return kana_freq::CHAR_COST[at - kana_freq::CHAR_CODE];
  return kana_freq::ROW_COST[row - 1];
}

// The class of a JIS X 0208 character, as kana_freq numbers them.
int jis_class(int row, int cell) {
  if (row == 4) return 1;                         // hiragana
  if (row == 5) return 2;                         // katakana
  if (row == 1 && cell == 28) return 5;           // the long vowel mark
  if (row >= 16) return 6;                        // kanji
  if (row <= 2) return 7;                         // punctuation and symbols
  if (row == 3 || row == 6 || row == 7) return 8; // Latin, Greek, Cyrillic
  return 9;
}

// The class of a half-width katakana byte.
int half_class(int b) {
  if (b <= 0xA5) return 7; // the half-width 。「」、・
  if (in_range(b, 0xA7, 0xAF)) return 3;
  if (b == 0xB0) return 5;
  if (b >= 0xDE) return 4;
  return 2;
}

constexpr int OTHER_CLASS = 9;

// The running cost of one reading of the sample: each character's own cost and what its class
// costs after the class before; a run of half-width katakana costs byte after byte instead.
struct Reading {
  long cost = 0;
  int previous = 0; // class of the character before; 0 also at the start
  int half = 0;     // the half-width byte before, less 0xA0; 0 outside a run

  void end_run() {
    if (half != 0) cost += kana_freq::HALF_AFTER[half * 64];
    half = 0;
  }
  void step(int own, int next) {
    end_run();
    cost += own + kana_freq::CLASS_AFTER[previous * kana_freq::CLASSES + next];
    previous = next;
  }
  void ascii() { step(0, 0); }
  void jis(int row, int cell) { step(char_cost(row, cell), jis_class(row, cell)); }
  void half_width(int b) {
    const int next = half_class(b);
    if (half == 0) cost += kana_freq::CLASS_AFTER[previous * kana_freq::CLASSES + next];
    cost += kana_freq::HALF_AFTER[half * 64 + b - 0xA0];
    half = b - 0xA0;
    previous = next;
  }
  long finish() {
    step(0, 0);
    return cost;
  }
};

// The IBM extensions cost as the rows that EUC-JP writers put them in (89-92).
constexpr int IBM_ROW = 89;

// The cost of the sample read as EUC-JP; valid_euc has passed it.
long euc_cost(const unsigned char *sample, size_t n) {
  Reading r;
  for (size_t k = 0; k < n;) {
    const int c = sample[k];
    if (c < 0x80) {
      r.ascii();
      k += 1;
      continue;
    }
    const size_t width = c == 0x8F ? 3 : 2;
    if (k + width > n) break;
    const int d = sample[k + 1];
    if (c == 0x8E) {
      r.half_width(d);
    } else if (c == 0x8F) {
      r.step(kana_freq::X0212_COST, OTHER_CLASS);
    } else {
      r.jis(c - 0xA0, d - 0xA0);
    }
    k += width;
  }
  return r.finish();
}

// Adds one Shift_JIS double-byte character to a reading.
void sjis_pair(Reading &r, int c, int d) {
  // Each lead byte holds two rows: the trail bytes up to 0x9E the odd one, the rest the even.
  const int row = (c <= 0x9F ? c - 0x81 : c - 0xC1) * 2 + (d >= 0x9F ? 2 : 1);
  const int cell = d >= 0x9F ? d - 0x9E : d - (d >= 0x80 ? 0x40 : 0x3F);
  if (row <= 94) {
    r.jis(row, cell);
  } else {
    r.step(kana_freq::ROW_COST[IBM_ROW - 1], OTHER_CLASS);
  }
}

// The cost of the sample read as Shift_JIS; valid_sjis has passed it.
long sjis_cost(const unsigned char *sample, size_t n) {
  Reading r;
  for (size_t k = 0; k < n;) {
    const int c = sample[k];
    if (c < 0x80) {
      r.ascii();
      k += 1;
      continue;
    }
    if (in_range(c, 0xA1, 0xDF)) {
      r.half_width(c);
      k += 1;
      continue;
    }
    if (k + 1 >= n) break;
    sjis_pair(r, c, sample[k + 1]);
    k += 2;
  }
  return r.finish();
}

// A character that Shift_JIS holds only as a reference (an emoji, a letter of another script)
// costs as much as the rarest character.
constexpr int REFERENCE_COST = kana_freq::CAP;

// The cost of the sample read as UTF-8 (utf8_strict has passed it): each character costs as the
// Shift_JIS that it becomes, so that the readings of one text in the three codes weigh alike.
long utf8_cost(const unsigned char *sample, size_t n) {
  Reading r;
  for (size_t k = 0; k < n;) {
    const size_t from = k;
    const char32_t c = utf8_char(sample, n, k);
    if (k == n && c == 0xFFFD && k - from != 3) break; // cut off by the sample's end
    const int sjis = sjis_of_char(c);
    if (sjis < 0) {
      r.step(REFERENCE_COST, OTHER_CLASS);
    } else if (sjis > 0xFF) {
      sjis_pair(r, sjis >> 8, sjis & 0xFF);
    } else if (in_range(sjis, 0xA1, 0xDF)) {
      r.half_width(sjis);
    } else {
      r.ascii();
    }
  }
  return r.finish();
}

// Whether the sample, read as EUC-JP (valid_euc has passed it), holds only kanji beside ASCII.
bool euc_kanji_only(const unsigned char *sample, size_t n) {
  for (size_t k = 0; k < n;) {
    if (sample[k] < 0x80) {
      k += 1;
      continue;
    }
    if (sample[k] < 0xB0) return false;
    k += 2;
  }
  return true;
}

// A text this short holds a word or two. Where its EUC-JP reading is kanji alone, the costs of
// a rare kanji pair and of a half-width word (slang, a name's reading) lie close, and EUC-JP
// must cost less by SHORT_EUC_MARGIN (eight bits) to win: the board's own forms post Shift_JIS,
// and a post judged from its bytes comes mostly from one of them, left open from before the
// form told its code. Measured on one half of the accuracy bench's corpus (the bench reports
// the other), the texts alone: half-width words of up to ten bytes from 97.3% to 99.0%, names'
// readings from 60% to 66%, EUC-JP texts of up to ten bytes from 99.96% to 99.74%; longer
// texts as before.
constexpr size_t SHORT_TEXT = 10;
constexpr long SHORT_EUC_MARGIN = 32;

// Judges the sample of a text (short: of at most SHORT_TEXT bytes). A sample that reads whole
// in one code only is in that code; one that reads whole in both is in the code whose reading
// costs less as Japanese text, Shift_JIS (the code of the board's own forms) when they cost the
// same or when a short text's EUC-JP kanji are not cheaper by the margin; one that reads in
// neither is left to the byte scores.
int guess(const unsigned char *sample, size_t n, bool short_text) {
  const bool sjis = valid_sjis(sample, n);
  const bool euc = valid_euc(sample, n);
  if (sjis && euc) {
    const long margin = short_text && euc_kanji_only(sample, n) ? SHORT_EUC_MARGIN : 0;
    return sjis_cost(sample, n) <= euc_cost(sample, n) + margin ? CODE_SJIS : CODE_EUC;
  }
  if (sjis) return CODE_SJIS;
  if (euc) return CODE_EUC;
  return kanji_byte_scores(sample, n);
}

constexpr long UTF8_EVIDENCE = 64;

// Whether UTF-8 (utf8_strict has passed it) holds a character of three or four bytes: every
// kana, kanji and full-width character does; the two-byte ones are Latin, Greek, Cyrillic and
// the like.
bool utf8_beyond_two_bytes(const unsigned char *sample, size_t n) {
  return std::any_of(sample, sample + n, [](unsigned char c) { return c >= 0xE0; });
}

// Judges the sample of a post's fields: as guess does, with UTF-8 beside the other two codes. A
// sample that is strict UTF-8 (its first byte is above 0x7F, so it holds a multi-byte
// character) and reads whole in neither other code is UTF-8; one that also reads whole in
// another is in the code whose reading costs less, that other code when they cost the same.
// A short text of two-byte UTF-8 characters alone stays in the other code: the bytes of a
// half-width word often read as one or two Latin or Thaana letters (ﾃｷ as ÷), and such a post
// without the mark comes from the board's own Shift_JIS form far more often than from a UTF-8
// page. Well-formed UTF-8 with a character of three bytes is strong evidence of itself (no
// other code makes such runs of lead and continuation bytes by chance), worth UTF8_EVIDENCE
// (sixteen bits) of the readings' cost. Measured on every line of the accuracy bench's corpus:
// with neither, three half-width words of two bytes (ﾃｷ, ﾐｶ, ﾐｼ) were taken for UTF-8 and one
// UTF-8 text (ｰｦ) for EUC-JP; with both, none; an evidence of 48 bits took EUC-JP texts such as
// "分  0-59" for UTF-8, 32 bits none.
int guess_post(const unsigned char *sample, size_t n, bool short_text) {
  const int other = guess(sample, n, short_text);
  if (!utf8_strict(sample, n, n == SAMPLE_MAX)) return other;
  long other_cost = 0;
  if (other == CODE_SJIS && valid_sjis(sample, n)) {
    other_cost = sjis_cost(sample, n);
  } else if (other == CODE_EUC && valid_euc(sample, n)) {
    other_cost = euc_cost(sample, n);
  } else {
    return KANJI_UTF8;
  }
  const bool wide = utf8_beyond_two_bytes(sample, n);
  if (short_text && !wide) return other;
  return utf8_cost(sample, n) - (wide ? UTF8_EVIDENCE : 0) < other_cost ? KANJI_UTF8 : other;
}

// One JIS X 0208 row/cell pair to its Shift_JIS pair, in place.
void jis_to_sjis(unsigned char *r, unsigned char *s) {
  const int row = *r;
  const int cell = *s;
  int out_cell = 0;
  if (row % 2 == 1) {
    out_cell = (cell < 0x60) ? cell + 0x1F : cell + 0x20;
  } else {
    out_cell = cell + 0x7E;
  }
  const int out_row = (row < 0x5F) ? (row + 0xE1) / 2 : (row + 0x161) / 2;
  *r = static_cast<unsigned char>(out_row);
  *s = static_cast<unsigned char>(out_cell);
}

constexpr int GETA = 0x81AC; // 〓, the mark that stands for a character Shift_JIS lacks

// The Shift_JIS pair of the three-byte EUC-JP character 0x8F second third, or the geta mark.
int euc3_to_sjis(int second, int third) {
  const auto key = static_cast<unsigned short>(second << 8 | third);
  const unsigned short *end = euc3::CODE + euc3::COUNT;
  const unsigned short *at = std::lower_bound(euc3::CODE, end, key);
  return at != end && *at == key ? euc3::SJIS[at - euc3::CODE] : GETA;
}

enum class Mode { single_byte, kanji, kana };

// Converts the whole source to Shift_JIS. The source is always read to its end, also after the
// output has overflowed, so that one conversion is one pass over its input. Returns false when
// the output did not fit.
bool tosjis(const MemSource &infile_in, MemSink &outfile_out) {
  MemSource infile = infile_in;
  MemSink outfile = outfile_out;
  int icode = req.kconv_in;  // input code in effect: 0 unknown, 1 Shift_JIS, 2 EUC-JP
  bool looked_ahead = false; // the one look-ahead of the conversion has started
  size_t crcount = 0;        // CR bytes read but not yet written
  bool gerror = false;       // a write has failed: the output buffer is too small

  // Next input byte, or -1 at the end. The first byte of 0x80 or above starts the one
  // look-ahead: the sample, that byte and up to SAMPLE_MAX - 1 after it, is judged by guess
  // before any of it is converted. The sample is judged where it lies in the source: the
  // held bytes would be the source's next bytes, handed out in the same order.
  auto mygetc = [&]() -> int {
    const int c = mem_getc(infile);
    if (c >= 0x80 && !looked_ahead) {
      looked_ahead = true;
      const size_t start = infile.position - 1;
      const size_t n = infile.size - start < SAMPLE_MAX ? infile.size - start : SAMPLE_MAX;
      if (icode == CODE_AUTO) icode = guess(infile.data + start, n, infile.size <= SHORT_TEXT);
    }
    return c;
  };

  // Writes one byte, folding every line break into one LF: CRs are counted and become LFs
  // unless an LF follows them. v = -1 ends the input and writes only the counted CRs.
  auto myputc = [&](int v) {
    if (v == CR) {
      crcount++;
      return;
    }
    if (v == LF) {
      if (mem_putc(LF, outfile) < 0) {
        gerror = true;
        return;
      }
      crcount = 0;
      return;
    }
    while (crcount > 0) {
      if (mem_putc(LF, outfile) < 0) {
        gerror = true;
        return;
      }
      crcount--;
    }
    if (v >= 0 && mem_putc(v, outfile) < 0) gerror = true;
  };

  // The two bytes of a Shift_JIS pair are never CR or LF: only counted CRs come before them.
  auto put_pair = [&](unsigned char hi, unsigned char lo) {
    if (crcount > 0) myputc(-1);
    if (mem_putc(hi, outfile) < 0 || mem_putc(lo, outfile) < 0) gerror = true;
  };
  auto put_jis_pair = [&](int r, int s) {
    auto hi = static_cast<unsigned char>(r);
    auto lo = static_cast<unsigned char>(s);
    jis_to_sjis(&hi, &lo);
    put_pair(hi, lo);
  };

  Mode mode = Mode::single_byte;
  int b = 0;
  bool handed_back = false; // b already holds the next byte to take
  for (;;) {
    if (!handed_back) b = mygetc();
    handed_back = false;
    if (b < 0) {
      myputc(-1);
      break;
    }

    if (b == ESC) {
      // Unrecognised escapes are written as they came; an escape that the input cuts short
      // is written up to its end, and the next read finds the end again.
      const int x = mygetc();
      if (x < 0) {
        myputc(ESC);
      } else if (x == '$') {
        const int y = mygetc();
        if (y == '@' || y == 'B') {
          mode = Mode::kanji;
        } else {
          myputc(ESC);
          myputc('$');
          if (y >= 0) myputc(y);
        }
      } else if (x == '(') {
        const int y = mygetc();
        if (y == 'B' || y == 'J') {
          mode = Mode::single_byte;
        } else {
          myputc(ESC);
          myputc('(');
          if (y >= 0) myputc(y);
        }
      } else {
        myputc(ESC);
        myputc(x);
      }
      continue;
    }
    if (b == SO) {
      mode = Mode::kana;
      continue;
    }
    if (b == SI) {
      mode = Mode::single_byte;
      continue;
    }
    if (mode == Mode::kanji && in_range(b, 0x21, 0x7E)) {
      const int n = mygetc();
      if (in_range(n, 0x21, 0x7E)) {
        put_jis_pair(b, n);
      } else {
        b = n; // an incomplete pair loses its first byte
        handed_back = true;
      }
      continue;
    }
    if (mode == Mode::kana) {
      if (in_range(b, 0x20, 0x5F)) {
        myputc(b + 0x80);
      } else {
        mode = Mode::single_byte;
        handed_back = true;
      }
      continue;
    }
    if (icode == CODE_EUC && in_range(b, 0xA1, 0xFE)) {
      const int n = mygetc();
      if (in_range(n, 0xA1, 0xFE)) {
        put_jis_pair(b - 0x80, n - 0x80);
      } else {
        b = n;
        handed_back = true;
      }
      continue;
    }
    if (icode == CODE_EUC && b == 0x8F) {
      // A three-byte character: the Windows table's own pair, or the geta mark for one that
      // Shift_JIS cannot hold. A sequence cut short loses its bytes up to the one that broke it.
      const int second = mygetc();
      const int third = in_range(second, 0xA1, 0xFE) ? mygetc() : second;
      if (in_range(second, 0xA1, 0xFE) && in_range(third, 0xA1, 0xFE)) {
        const int sjis = euc3_to_sjis(second, third);
        put_pair(static_cast<unsigned char>(sjis >> 8), static_cast<unsigned char>(sjis & 0xFF));
      } else {
        b = third;
        handed_back = true;
      }
      continue;
    }
    if (icode == CODE_EUC && b == 0x8E) {
      const int n = mygetc();
      if (in_range(n, 0xA0, 0xDF)) {
        myputc(n); // EUC-JP half-width katakana is the Shift_JIS byte after its 0x8E
      } else {
        b = n;
        handed_back = true;
      }
      continue;
    }
    myputc(b);
  }
  outfile_out = outfile;
  return !gerror;
}

// Only Shift_JIS output is made; the other output codes write nothing.
bool henkan(const MemSource &infile, MemSink &outfile) { return req.kconv_out != CODE_SJIS || tosjis(infile, outfile); }

bool is_code(const char *name, const char *code) { return name != nullptr && std::strcmp(name, code) == 0; }

} // namespace

// The byte scores: each pass scores how unlikely the bytes are in its code; the lower score
// wins and a tie leaves the code unknown, which passes the text through like Shift_JIS. They
// judge a sample that is valid in neither code (UTF-8, stray bytes, a field cut short).
int kanji_byte_scores(const unsigned char *sample, size_t n) {
  long bad_euc = 0;
  for (size_t k = 0; k < n;) {
    const int c = sample[k];
    if (in_range(c, 0xA1, 0xFE) || c == 0x8E) {
      if (k + 1 >= n) break; // a lead byte that the sample cuts off is not held against it
      const int d = sample[k + 1];
      const bool pair = (c == 0x8E) ? in_range(d, 0xA0, 0xDF) : in_range(d, 0xA1, 0xFE);
      if (pair) {
        bad_euc += 1;
        k += 2;
      } else {
        bad_euc += 10;
        k += 1;
      }
    } else {
      if (c >= 0x80) bad_euc += 10;
      k += 1;
    }
  }

  long bad_sjis = 0;
  for (size_t k = 0; k < n;) {
    const int c = sample[k];
    if (in_range(c, 0x81, 0x9F) || in_range(c, 0xE0, 0xEF)) {
      if (k + 1 >= n) break;
      const int d = sample[k + 1];
      if (in_range(d, 0x40, 0xFC) && d != 0x7F) {
        // Past 0x989E lie the second-level kanji: rarer, so slightly suspect.
        if (c * 256 + d > 0x989E) bad_sjis += 1;
        k += 2;
      } else {
        bad_sjis += 10;
        k += 1;
      }
    } else {
      if (in_range(c, 0xA0, 0xDF)) {
        bad_sjis += 1; // half-width katakana: possible, but EUC-JP text looks like this too
      } else if (c >= 0x80) {
        bad_sjis += 10;
      }
      k += 1;
    }
  }

  if (bad_sjis < bad_euc) return CODE_SJIS;
  if (bad_euc < bad_sjis) return CODE_EUC;
  return CODE_AUTO;
}

int kanji_post_code(const char *mark, const char *const *fields, int count) {
  // The mark's text in each code, as the browser sends it.
  struct known_mark {
    const char *bytes;
    int code;
  };
  static const known_mark marks[] = {
      {"\x8A\xBF\x8E\x9A", KANJI_SJIS},         {"\xB4\xC1\xBB\xFA", KANJI_EUC}, {"\x1B$B4A;z\x1B(B", KANJI_JIS},
      {"\x1B$@4A;z\x1B(J", KANJI_JIS},          {"\x1B$B4A;z\x1B(J", KANJI_JIS}, {"\x1B$@4A;z\x1B(B", KANJI_JIS},
      {"\xE6\xBC\xA2\xE5\xAD\x97", KANJI_UTF8},
  };
  if (mark != nullptr) {
    for (const known_mark &m : marks) {
      if (std::strcmp(mark, m.bytes) == 0) return m.code;
    }
  }

  // The fields' non-ASCII parts, a line break between two (so that no character is read across
  // fields), up to the one sample's bound.
  unsigned char sample[SAMPLE_MAX];
  size_t n = 0;
  size_t typed = 0; // bytes of all the fields, ASCII included
  for (int f = 0; f < count; f++) {
    if (fields[f] != nullptr) typed += std::strlen(fields[f]);
  }
  for (int f = 0; f < count && n < SAMPLE_MAX; f++) {
    if (fields[f] == nullptr) continue;
    const char *from = fields[f];
    while (*from != '\0' && static_cast<unsigned char>(*from) < 0x80) from++;
    if (*from == '\0') continue;
    if (n > 0) sample[n++] = LF;
    const size_t len = std::min(std::strlen(from), SAMPLE_MAX - n);
    std::copy_n(reinterpret_cast<const unsigned char *>(from), len, sample + n);
    n += len;
  }
  return n == 0 ? KANJI_UNKNOWN : guess_post(sample, n, typed <= SHORT_TEXT);
}

int kf_convert(const char *incode, const char *outcode, const char *data, size_t length, char *out, size_t capacity) {
  if (is_code(incode, "euc")) {
    req.kconv_in = CODE_EUC;
  } else if (is_code(incode, "sjis")) {
    req.kconv_in = CODE_SJIS;
  } else if (is_code(incode, "auto")) {
    req.kconv_in = CODE_AUTO;
  }
  if (is_code(outcode, "euc")) {
    req.kconv_out = CODE_EUC;
  } else if (is_code(outcode, "sjis")) {
    req.kconv_out = CODE_SJIS;
  } else if (is_code(outcode, "jis")) {
    req.kconv_out = CODE_JIS;
  }

  const MemSource src = {reinterpret_cast<const unsigned char *>(data), data != nullptr ? length : 0, 0};
  MemSink sink = {out, out != nullptr ? capacity : 0, 0, false};
  if (!henkan(src, sink)) return -1; // the output buffer was too small
  return static_cast<int>(sink.length);
}

// The lead bytes are those of the board's own rule (base/helpers.h): the whole range, with the
// user-defined area that the guess (sjis_lead) leaves out.
int isHitotsunoKanji(int first, int second) {
  return (sjis_lead_byte(static_cast<unsigned char>(first & 0xFF)) && sjis_trail(second & 0xFF)) ? 1 : 0;
}
