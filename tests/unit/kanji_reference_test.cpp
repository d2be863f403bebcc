// The converter against the C library's iconv, over inputs made for the purpose: every character
// of every row that EUC-JP and JIS (ISO-2022-JP, half-width katakana shifted out) bring, every
// CP932 character, and texts strung together from them with line breaks, characters cut short
// and output buffers too small. iconv knows nothing of the converter, so where the two differ
// one of the converter's rules or its bookkeeping has slipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "hex.h"
#include "iconv_text.h"
#include "kanji_request.h"

namespace {

class KanjiReference : public NewRequest {};

constexpr char GUARD = '\x7F';

struct Result {
  int rc;
  std::string bytes; // up to the written length or, on -1, the whole buffer
};

// Converts into a buffer of exactly capacity bytes with a guard byte after it.
Result convert(const char *incode, const std::string &in, size_t capacity) {
  std::vector<char> out(capacity + 1, GUARD);
  const int rc = kf_convert(incode, "sjis", in.data(), in.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], GUARD) << "wrote past the capacity";
  const size_t held = rc >= 0 ? static_cast<size_t>(rc) : capacity;
  return {rc, std::string(out.data(), held)};
}

// The whole output, which is never longer than the input.
std::string kf(const char *incode, const std::string &in) {
  const Result r = convert(incode, in, in.size());
  return r.rc < 0 ? "<overflow>" : r.bytes;
}

// Checks one conversion with room to spare, with exactly the room it needs and with less: a
// buffer too small gives -1 and holds the start of the output.
void expect_converts(const char *incode, const std::string &in, const std::string &expected) {
  SCOPED_TRACE(testing::Message() << incode << ": " << hex(in));
  const Result full = convert(incode, in, in.size() + 8);
  EXPECT_EQ(full.rc, static_cast<int>(expected.size()));
  EXPECT_EQ(hex(full.bytes), hex(expected));
  EXPECT_EQ(convert(incode, in, expected.size()).rc, static_cast<int>(expected.size()));
  for (const size_t short_by : {size_t{1}, expected.size() / 2 + 1}) {
    if (short_by > expected.size()) continue;
    const size_t room = expected.size() - short_by;
    const Result part = convert(incode, in, room);
    EXPECT_EQ(part.rc, -1) << "room " << room;
    EXPECT_EQ(hex(part.bytes), hex(expected.substr(0, room))) << "room " << room;
  }
}

// Line breaks as the board stores them: a CR LF, and CRs that run up to an LF, fold into that
// LF; any other CR is a line break of its own.
std::string lf_only(const std::string &s) {
  static const std::regex crs_before_lf("\r+\n");
  std::string out = std::regex_replace(s, crs_before_lf, "\n");
  std::replace(out.begin(), out.end(), '\r', '\n');
  return out;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// A character of EUC-JP in JIS: the same row and cell without the high bit, in kanji mode.
std::string in_jis(const std::string &euc) {
  return "\x1B$B" + std::string{static_cast<char>(euc[0] & 0x7F), static_cast<char>(euc[1] & 0x7F)} + "\x1B(B";
}

// iconv writes half-width katakana in JIS after ESC ( I (ISO-2022-JP-3). The form that the
// converter reads, as mail software wrote it, shifts them out with SO and back in with SI.
std::string shift_out(const std::string &jis) {
  const std::string katakana = "\x1B(I";
  std::string out;
  bool shifted = false;
  for (size_t k = 0; k < jis.size();) {
    if (jis.compare(k, katakana.size(), katakana) == 0) {
      if (!shifted) out += '\x0E';
      shifted = true;
      k += katakana.size();
      continue;
    }
    if (shifted && jis[k] == '\x1B') {
      out += '\x0F';
      shifted = false;
    }
    out += jis[k++];
  }
  if (shifted) out += '\x0F';
  return out;
}

// The same JIS text with the older escapes, which the converter reads as well: ESC $ @ (JIS C
// 6226-1978) for kanji, ESC ( J (JIS X 0201 Roman) for single bytes.
std::string older_escapes(const std::string &jis) {
  return replace_all(replace_all(jis, "\x1B$B", "\x1B$@"), "\x1B(B", "\x1B(J");
}

// The same JIS text with its line breaks left inside kanji mode, as some mail software wrote it:
// a kanji run goes on across a line break to the kanji after it, with no escapes between.
std::string breaks_in_kanji_mode(std::string jis) {
  static const std::regex across_break("(\x1B\\$B[^\x1B]*)\x1B\\(B([\r\n]+)\x1B\\$B");
  for (std::string before; before != jis;) {
    before = jis;
    jis = std::regex_replace(jis, across_break, "$1$2");
  }
  return jis;
}

// The characters of JIS X 0208 in EUC-JP, as iconv knows them: rows 1-8 and 16-84.
const std::vector<std::string> &jis_x0208_in_euc() {
  static const std::vector<std::string> chars = [] {
    Iconv known("UTF-8", "EUC-JP");
    std::vector<std::string> found;
    for (int row = 0xA1; row <= 0xFE; row++) {
      for (int cell = 0xA1; cell <= 0xFE; cell++) {
        const std::string pair = {static_cast<char>(row), static_cast<char>(cell)};
        if (known(pair)) found.push_back(pair);
      }
    }
    return found;
  }();
  return chars;
}

// Each character of JIS X 0208 alone, in EUC-JP and in JIS.
TEST_F(KanjiReference, EveryJisX0208CharacterMatchesIconv) {
  Iconv euc_to_sjis("CP932", "EUC-JP");
  Iconv jis_to_sjis("CP932", "ISO-2022-JP");
  ASSERT_TRUE(euc_to_sjis.ok() && jis_to_sjis.ok());
  ASSERT_EQ(euc_to_sjis("\xA4\xA2"), std::optional<std::string>("\x82\xA0")) << "iconv itself";
  ASSERT_FALSE(jis_x0208_in_euc().empty());

  for (const std::string &euc : jis_x0208_in_euc()) {
    SCOPED_TRACE(hex(euc));
    const std::optional<std::string> expected = euc_to_sjis(euc);
    ASSERT_TRUE(expected.has_value());
    // Configured as EUC-JP, so that no guess can take the pair for Shift_JIS.
    expect_converts("euc", euc, *expected);
    const std::string jis = in_jis(euc);
    ASSERT_EQ(jis_to_sjis(jis), expected);
    // JIS has no byte of 0x80 or above, so the input code setting does not touch it.
    for (const char *incode : {"auto", "sjis", "euc"}) EXPECT_EQ(hex(kf(incode, jis)), hex(*expected)) << incode;
  }
}

// Row 13 holds the NEC special characters (circled and Roman numerals, units, ㈱, № and the like),
// which CP932 and the EUC-JP of Windows hold and JIS X 0208 does not; iconv's EUCJP-MS has them.
// Some of them repeat symbols of row 2 (≒ ≡ ∫ √ ⊥ ∠ ∵ ∩ ∪), which iconv's CP932 writes in row 2
// and the converter keeps in row 13: so the characters are compared, not the bytes.
TEST_F(KanjiReference, EveryRow13CharacterMatchesIconv) {
  Iconv euc_to_text("UTF-8", "EUCJP-MS");
  Iconv sjis_to_text("UTF-8", "CP932");
  ASSERT_EQ(euc_to_text("\xAD\xA1"), std::optional<std::string>("①")) << "iconv itself";

  for (int cell = 0xA1; cell <= 0xFE; cell++) {
    const std::string euc = {'\xAD', static_cast<char>(cell)};
    const std::optional<std::string> want = euc_to_text(euc);
    if (!want) continue; // a cell that the row leaves empty
    SCOPED_TRACE(hex(euc) + *want);
    const std::string got = kf("euc", euc);
    EXPECT_EQ(sjis_to_text(got), want) << hex(got);
    // Alone, the pair reads in Shift_JIS as two half-width katakana as well; the guess takes it
    // for EUC-JP.
    EXPECT_EQ(hex(kf("auto", euc)), hex(got));
    EXPECT_EQ(hex(kf("auto", in_jis(euc))), hex(got));
  }
}

// Every three-byte EUC-JP character (0x8F and two bytes) becomes the character that iconv reads
// it as in EUCJP-MS, written in CP932, or the geta mark 〓 where CP932 has no such character;
// the hiragana after it converts as it would alone. The characters are compared, not the bytes.
TEST_F(KanjiReference, EveryThreeByteCharacterMatchesIconv) {
  Iconv euc_to_text("UTF-8", "EUCJP-MS");
  Iconv sjis_to_text("UTF-8", "CP932");
  Iconv text_to_sjis("CP932", "UTF-8");
  ASSERT_EQ(euc_to_text("\x8F\xF4\xBD"), std::optional<std::string>("﨑")) << "iconv itself";
  for (int second = 0xA1; second <= 0xFE; second++) {
    for (int third = 0xA1; third <= 0xFE; third++) {
      const std::string euc = {'\x8F', static_cast<char>(second), static_cast<char>(third)};
      SCOPED_TRACE(hex(euc));
      const std::string got = kf("euc", euc + "\xA4\xA2");
      ASSERT_EQ(got.size(), 4u) << hex(got);
      EXPECT_EQ(hex(got.substr(2)), "82 A0 ");
      const std::optional<std::string> text = euc_to_text(euc);
      if (text && text_to_sjis(*text)) {
        EXPECT_EQ(sjis_to_text(got.substr(0, 2)), text) << hex(got);
      } else {
        EXPECT_EQ(hex(got.substr(0, 2)), "81 AC ");
      }
    }
  }
}

// Rows 89-92 are where the EUC-JP of Windows puts the IBM extensions (CP932's NEC-selected IBM
// extensions), and the converter takes them so. No iconv code reads EUC-JP that way (its
// EUCJP-MS has user-defined characters there), but CP932 holds the same characters once more in
// IBM's own rows, lead bytes 0xFA-0xFC, in the same order: the kanji from 0xFA5C on, then the
// small Roman numerals (0xFA40-0xFA49) and ￢ ￤ ＇ ＂ (0xFA54-0xFA57).
TEST_F(KanjiReference, IbmExtensionRowsHoldIbmsCharactersInOrder) {
  Iconv sjis_to_text("UTF-8", "CP932");
  ASSERT_TRUE(sjis_to_text.ok());
  auto text_of = [&](const std::string &sjis) { return sjis_to_text(sjis).value_or(""); };
  std::string ibm;
  auto ibm_rows = [&](int from, int to) {
    for (int code = from; code <= to; code++) {
      const int trail = code & 0xFF;
      if (trail >= 0x40 && trail <= 0xFC && trail != 0x7F) {
        ibm += text_of({static_cast<char>(code >> 8), static_cast<char>(trail)});
      }
    }
  };
  ibm_rows(0xFA5C, 0xFC4B);
  ibm_rows(0xFA40, 0xFA49);
  ibm_rows(0xFA54, 0xFA57);
  ASSERT_FALSE(ibm.empty());

  std::string from_euc;
  std::string from_jis;
  for (int row = 0xF9; row <= 0xFC; row++) {
    for (int cell = 0xA1; cell <= 0xFE; cell++) {
      const std::string euc = {static_cast<char>(row), static_cast<char>(cell)};
      from_euc += text_of(kf("euc", euc)); // a cell that CP932 leaves empty adds nothing
      from_jis += text_of(kf("auto", in_jis(euc)));
    }
  }
  EXPECT_EQ(from_euc, ibm);
  EXPECT_EQ(from_jis, ibm);
}

// Half-width katakana: in EUC-JP after 0x8E, in JIS shifted out; one by one and all in one run.
TEST_F(KanjiReference, HalfWidthKatakanaMatchesIconv) {
  Iconv euc_to_sjis("CP932", "EUC-JP");
  Iconv euc_to_jis("ISO-2022-JP-3", "EUC-JP");
  std::string run;
  for (int b = 0xA1; b <= 0xDF; b++) {
    const std::string euc = {'\x8E', static_cast<char>(b)};
    run += euc;
    const std::optional<std::string> expected = euc_to_sjis(euc);
    const std::optional<std::string> jis = euc_to_jis(euc);
    ASSERT_TRUE(expected && jis) << hex(euc);
    expect_converts("euc", euc, *expected);
    expect_converts("auto", shift_out(*jis), *expected);
  }
  const std::optional<std::string> expected = euc_to_sjis(run);
  const std::optional<std::string> jis = euc_to_jis(run);
  ASSERT_TRUE(expected && jis);
  expect_converts("euc", run, *expected);
  expect_converts("auto", shift_out(*jis), *expected);
}

// Every character of CP932 (the JIS rows, row 13, the NEC-selected and IBM extensions, the
// user-defined area, half-width katakana) stays as it is: configured as Shift_JIS, guessed among
// Shift_JIS hiragana (0x82 leads no EUC-JP character), and guessed before "ｱｲｳ" eleven times.
// That run, odd in length, leaves EUC-JP a byte short at the end, so the character's validity
// in Shift_JIS is what keeps the text Shift_JIS: by the byte scores, which judge a text that
// reads in neither code, the half-width pairs look like EUC-JP kanji.
TEST_F(KanjiReference, EveryCp932CharacterStaysAsItIs) {
  Iconv known("UTF-8", "CP932");
  ASSERT_TRUE(known.ok());
  std::vector<std::string> chars;
  for (int b = 0xA1; b <= 0xDF; b++) chars.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = 0x81; lead <= 0xFC; lead++) {
    if (lead >= 0xA0 && lead <= 0xDF) continue;
    for (int trail = 0x40; trail <= 0xFC; trail++) {
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
      if (known(pair)) chars.push_back(pair);
    }
  }
  for (const std::string &sjis : chars) {
    SCOPED_TRACE(hex(sjis));
    EXPECT_EQ(hex(kf("sjis", sjis)), hex(sjis));
    const std::string among_hiragana = "\x82\xB1\x82\xEA" + sjis + "\x82\xCD";
    EXPECT_EQ(hex(kf("auto", among_hiragana)), hex(among_hiragana));
    // A single byte would pair up the run evenly, and 0x8F opens a three-byte EUC-JP character
    // that takes the first 'ｱ': either makes the text whole in EUC-JP too. The user-defined
    // area (lead bytes 0xF0-0xF9) is no Shift_JIS to the guess, as no real text uses it.
    const auto lead = static_cast<unsigned char>(sjis[0]);
    if (sjis.size() == 1 || (lead == 0x8F && static_cast<unsigned char>(sjis[1]) >= 0xA1)) continue;
    if (lead >= 0xF0 && lead <= 0xF9) continue;
    std::string before_katakana = sjis;
    for (int k = 0; k < 11; k++) before_katakana += "\xB1\xB2\xB3";
    EXPECT_EQ(hex(kf("auto", before_katakana)), hex(before_katakana));
  }
}

// One piece of a generated text, in EUC-JP.
struct Piece {
  std::string euc;
  bool kanji; // a JIS X 0208 character: two bytes in EUC-JP and in JIS
};

// Characters of every JIS X 0208 row, half-width katakana, ASCII (with NUL and a tab) and every
// kind of line break.
std::vector<Piece> random_text(std::mt19937 &rng) {
  static const std::vector<std::string> ascii = {"a", "Re: ", "100%", "\\", "~", " ", "\t", std::string(1, '\0')};
  static const std::vector<std::string> breaks = {"\n", "\r\n", "\r", "\r\r\n", "\n\r", "\n\n", "\r\r"};
  const std::vector<std::string> &chars = jis_x0208_in_euc();
  std::vector<Piece> text;
  const int n = static_cast<int>(rng() % 40);
  for (int k = 0; k < n; k++) {
    switch (rng() % 6) {
    case 0:
    case 1:
    case 2: text.push_back({chars[rng() % chars.size()], true}); break;
    case 3: text.push_back({{'\x8E', static_cast<char>(0xA1 + rng() % 63)}, false}); break;
    case 4: text.push_back({ascii[rng() % ascii.size()], false}); break;
    default: text.push_back({breaks[rng() % breaks.size()], false}); break;
    }
  }
  return text;
}

std::string joined(const std::vector<Piece> &pieces, size_t from, size_t to) {
  std::string s;
  for (size_t k = from; k < to; k++) s += pieces[k].euc;
  return s;
}

// Whole texts in EUC-JP and in JIS (also with the older escapes, and with line breaks inside
// kanji mode), each with room enough and too little.
TEST_F(KanjiReference, GeneratedTextsMatchIconv) {
  Iconv euc_to_sjis("CP932", "EUC-JP");
  Iconv euc_to_jis("ISO-2022-JP-3", "EUC-JP");
  Iconv jis_to_sjis("CP932", "ISO-2022-JP-3");
  ASSERT_TRUE(euc_to_sjis.ok() && euc_to_jis.ok() && jis_to_sjis.ok());
  // iconv writes JIS X 0208 with ESC $ B, never with the escapes of JIS X 0213.
  static const std::regex other_escape("\x1B(?!\\$B|\\(B|\\(I)");
  std::mt19937 rng(20261222);
  for (int round = 0; round < 500; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const std::vector<Piece> pieces = random_text(rng);
    const std::string euc = joined(pieces, 0, pieces.size());
    const std::optional<std::string> sjis = euc_to_sjis(euc);
    const std::optional<std::string> jis = euc_to_jis(euc);
    ASSERT_TRUE(sjis && jis) << hex(euc);
    ASSERT_FALSE(std::regex_search(*jis, other_escape)) << hex(*jis);
    const std::string expected = lf_only(*sjis);
    expect_converts("euc", euc, expected);
    for (const char *incode : {"auto", "sjis", "euc"}) expect_converts(incode, shift_out(*jis), expected);
    for (const std::string &variant : {older_escapes(*jis), breaks_in_kanji_mode(*jis)}) {
      const std::optional<std::string> from_variant = jis_to_sjis(variant);
      ASSERT_TRUE(from_variant) << hex(variant);
      expect_converts("auto", shift_out(variant), lf_only(*from_variant));
    }
  }
}

// A character cut short (its last byte missing) is lost whole, and the rest converts as iconv
// converts the text without it. In EUC-JP the cut comes before ASCII, a line break, half-width
// katakana or the end (before a kanji the byte would pair with the kanji's first byte); in JIS
// before the escape that ends kanji mode, or the end.
TEST_F(KanjiReference, CharacterCutShortIsLostWhole) {
  Iconv euc_to_sjis("CP932", "EUC-JP");
  Iconv euc_to_jis("ISO-2022-JP-3", "EUC-JP");
  ASSERT_TRUE(euc_to_sjis.ok() && euc_to_jis.ok());
  std::mt19937 rng(20261223);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const std::vector<Piece> pieces = random_text(rng);
    for (size_t k = 0; k < pieces.size(); k++) {
      const Piece &cut = pieces[k];
      if (!cut.kanji && cut.euc[0] != '\x8E') continue; // nothing to cut short
      const std::string before = joined(pieces, 0, k);
      const std::string after = joined(pieces, k + 1, pieces.size());
      const std::optional<std::string> rest = euc_to_sjis(before + after);
      ASSERT_TRUE(rest.has_value());
      const std::string expected = lf_only(*rest);
      if (k + 1 == pieces.size() || !pieces[k + 1].kanji) expect_converts("euc", before + cut.euc[0] + after, expected);
      if (!cut.kanji) continue;
      const std::optional<std::string> head = euc_to_jis(before);
      const std::optional<std::string> whole = euc_to_jis(cut.euc);
      const std::optional<std::string> tail = euc_to_jis(after);
      ASSERT_TRUE(head && whole && tail);
      // The first byte of the character in kanji mode, then the escape back to ASCII or the end.
      const std::string back = after.empty() ? "" : "\x1B(B";
      const std::string jis = shift_out(*head) + "\x1B$B" + whole->substr(3, 1) + back + shift_out(*tail);
      expect_converts("auto", jis, expected);
    }
  }
}

// Inputs of any bytes, made of the pieces that steer the converter (escapes whole and cut,
// SO/SI, CR/LF runs, EUC-JP and Shift_JIS pairs, stray high bytes), under every input code
// setting: whatever the converter makes of them, it writes no CR, never more than it read and
// nothing past the buffer, and a buffer too small gives -1 and holds the start of the output.
TEST_F(KanjiReference, AnyInputKeepsTheBufferRules) {
  static const std::vector<std::string> pieces = {"\x1b$B",
                                                  "\x1b$@",
                                                  "\x1b(B",
                                                  "\x1b(J",
                                                  "\x1b(I",
                                                  "\x1b$",
                                                  "\x1b",
                                                  "\x1b\x1b",
                                                  "\x0e",
                                                  "\x0f",
                                                  "\r",
                                                  "\n",
                                                  "\r\n",
                                                  "\n\r",
                                                  "\r\r\n",
                                                  "\xa4\xa2",
                                                  "\xb0\xa1",
                                                  "\x8e\xb1",
                                                  "\x8e",
                                                  "\x8f\xa1\xa1",
                                                  "\x82\xa0",
                                                  "\x88\x9f",
                                                  "\x98\x9f",
                                                  "\xe0\x40",
                                                  "\xf0\x40",
                                                  "\xb1\xb2\xb3",
                                                  "\xfb\xfc",
                                                  "\xfa\xb1",
                                                  "\xa5\xc6",
                                                  "\xad\xa1",
                                                  "\xf5\xa1",
                                                  "\xde",
                                                  "\xb0",
                                                  "\x8e\xde",
                                                  "\x80",
                                                  "\xff",
                                                  "\xa1",
                                                  "$B",
                                                  "(J",
                                                  "!",
                                                  "~",
                                                  " ",
                                                  "abc",
                                                  "\x21\x21",
                                                  "\x7e\x7e",
                                                  "\x20",
                                                  "\x5f",
                                                  "\x60",
                                                  std::string(1, '\0')};
  std::mt19937 rng(20261222);
  const char *codes[] = {"auto", "euc", "sjis", "other"};
  for (int round = 0; round < 40000; round++) {
    std::string in;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; k++) {
      if (rng() % 8 == 0) {
        in += static_cast<char>(rng() % 256);
      } else {
        in += pieces[rng() % pieces.size()];
      }
    }
    const char *code = codes[rng() % 4];
    SCOPED_TRACE(testing::Message() << "round " << round << " code " << code << ": " << hex(in));
    const Result full = convert(code, in, in.size());
    ASSERT_GE(full.rc, 0);
    ASSERT_EQ(full.bytes.find('\r'), std::string::npos);
    const size_t room = rng() % (in.size() + 1);
    const Result part = convert(code, in, room);
    if (static_cast<size_t>(full.rc) <= room) {
      ASSERT_EQ(part.rc, full.rc);
      ASSERT_EQ(part.bytes, full.bytes);
    } else {
      ASSERT_EQ(part.rc, -1);
      ASSERT_EQ(part.bytes, full.bytes.substr(0, room));
    }
  }
}

} // namespace
