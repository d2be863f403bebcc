// Tests of the kanji code guess, the conversion to Shift_JIS and the Shift_JIS double-byte test.
#include "kanji/kconv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/texts.h"
#include "hex.h"
#include "iconv_text.h"
#include "kanji/kana_freq.h"
#include "kanji_request.h"

using namespace std::string_literals;

namespace {

class KanjiGuess : public NewRequest {};
class KanjiConvert : public NewRequest {};

struct Result {
  int rc;
  std::string out;
};

// Converts into a buffer of exactly capacity bytes (so a write past it is caught by ASan),
// and returns the result and what the buffer holds up to the written length or, on -1, all of it.
Result convert(const char *incode, const char *outcode, const std::string &in, size_t capacity) {
  std::vector<char> out(capacity);
  const int rc = kf_convert(incode, outcode, in.data(), in.size(), out.data(), capacity);
  const size_t held = rc >= 0 ? static_cast<size_t>(rc) : capacity;
  return {rc, std::string(out.data(), held)};
}

struct Case {
  const char *what;
  const char *incode;
  std::string in;
  size_t capacity;
  int rc;
  std::string out;
};

void run(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = convert(c.incode, "sjis", c.in, c.capacity);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(hex(r.out), hex(c.out));
  }
}

// Full output for a case whose result is the length of the expected text.
Case ok(const char *what, const char *incode, const std::string &in, const std::string &out) {
  return {what, incode, in, in.size() + 8, static_cast<int>(out.size()), out};
}

TEST_F(KanjiGuess, DecidesBetweenShiftJisAndEucFromTheSample) {
  run({
      ok("empty input", "auto", "", ""),
      // Reads as both; as EUC-JP it is a hiragana, as Shift_JIS two half-width marks.
      ok("EUC-JP hiragana", "auto", "\xA4\xA2", "\x82\xA0"),
      // 0x88 and 0x98 lead no EUC-JP character.
      ok("Shift_JIS first-level kanji", "auto", "\x88\x9F", "\x88\x9F"),
      ok("Shift_JIS second-level kanji", "auto", "\x98\x9F", "\x98\x9F"),
      // The sample is the whole input, so an EUC-JP lead byte at its end is a character cut
      // short: only Shift_JIS reads it, as a half-width katakana.
      ok("single 0xB1", "auto", "\xB1", "\xB1"),
      // Valid in neither code; the byte scores tie at 10: unknown, passed through.
      ok("0xF0 0x40 tie", "auto", "\xF0\x40", "\xF0\x40"),
      // ASCII inside the sample shifts the pairing but is never held against either code.
      ok("EUC-JP with ASCII and a line break", "auto", "\xA4\xA2x\xA4\xA4\r\n\xA4\xA6", "\x82\xA0x\x82\xA2\n\x82\xA4"),
  });
}

// A sample that reads whole in neither code is judged by the byte scores, compared exactly:
// 0x98 0x9F (past 0x989E) costs Shift_JIS 1 more than 0x98 0x9E, which tips the balance against
// twenty half-width-looking pairs (EUC-JP +1, Shift_JIS +2 each). The leading 0x80, invalid in
// both codes, costs each 10.
TEST_F(KanjiGuess, ByteScoresAtTheirBoundaries) {
  std::string pairs, converted;
  for (int k = 0; k < 20; k++) {
    pairs += "\xB1\xB2";
    converted += "\x89\x51";
  }
  run({
      // bad_euc 10 + 20 + 20, bad_sjis 10 + 0 + 40: tie, unknown, unchanged.
      ok("tie at 0x989E", "auto", "\x80\x98\x9E" + pairs, "\x80\x98\x9E" + pairs),
      // bad_euc 50, bad_sjis 51: EUC-JP; 0x80, 0x98 and 0x9F match no EUC-JP rule and pass.
      ok("EUC-JP past 0x989E", "auto", "\x80\x98\x9F" + pairs, "\x80\x98\x9F" + converted),
      // Without the 0x80 only Shift_JIS reads these (0x98 leads no EUC-JP character).
      ok("Shift_JIS past 0x989E", "auto", "\x98\x9F" + pairs, "\x98\x9F" + pairs),
      // 0xF0 leads no Shift_JIS character: only EUC-JP reads this.
      ok("EUC-JP kanji led by 0xF0", "auto", "\xF0\xA1\xF0\xA1", "\xE8\x9F\xE8\x9F"),
  });
}

// Real names and messages, as browsers send them in Shift_JIS and other clients in EUC-JP.
// Half-width katakana words of odd length and the IBM extensions (lead bytes 0xFA-0xFC) read
// whole only as Shift_JIS; short EUC-JP texts that end in a Shift_JIS lead byte only as EUC-JP.
// The even half-width words, EUC-JP kana and EUC-JP half-width katakana read whole as both,
// and the frequencies of Japanese text decide.
TEST_F(KanjiGuess, RealFieldsKeepTheirCode) {
  run({
      ok("half-width tesuto", "auto", "\xC3\xBD\xC4", "\xC3\xBD\xC4"),
      ok("half-width kita-", "auto", "\xB7\xC0\xB0", "\xB7\xC0\xB0"),
      ok("half-width konnichiha", "auto", "\xBA\xDD\xC6\xC1\xCA", "\xBA\xDD\xC6\xC1\xCA"),
      ok("half-width a i u", "auto", "\xB1\xB2\xB3", "\xB1\xB2\xB3"),
      ok("half-width ge-mu", "auto", "\xB9\xDE\xB0\xD1", "\xB9\xDE\xB0\xD1"),
      ok("half-width moshimoshi", "auto", "\xD3\xBC\xD3\xBC", "\xD3\xBC\xD3\xBC"),
      ok("half-width ho-mupe-ji", "auto", "\xCE\xB0\xD1\xCD\xDF\xB0\xBC\xDE", "\xCE\xB0\xD1\xCD\xDF\xB0\xBC\xDE"),
      // Short texts whose EUC-JP reading is rare kanji alone need EUC-JP cheaper by a margin.
      ok("half-width katakana", "auto", "\xB6\xC0\xB6\xC5", "\xB6\xC0\xB6\xC5"),
      ok("half-width mattari", "auto", "\xCF\xC0\xB0\xD8", "\xCF\xC0\xB0\xD8"),
      ok("IBM extension FB FC", "auto", "\xFB\xFC", "\xFB\xFC"),
      ok("IBM extension FA E5", "auto", "\xFA\xE5", "\xFA\xE5"),
      ok("IBM extension FA B1", "auto", "\xFA\xB1", "\xFA\xB1"),
      ok("IBM extension and a kanji", "auto", "\xFB\xFC\x8B\xB4", "\xFB\xFC\x8B\xB4"),
      ok("EUC-JP one kanji", "auto", "\xCB\xE3", "\x96\x83"),
      ok("EUC-JP digit and kanji", "auto", "9\xB7\xEE", "9\x8C\x8E"),
      ok("EUC-JP four kanji", "auto", "\xB5\xE8\xC0\xEE\xC7\xEE\xB0\xEC", "\x8B\x88\x90\xEC\x94\x8E\x88\xEA"),
      ok("EUC-JP katakana", "auto", "\xA5\xC6\xA5\xB9\xA5\xC8", "\x83\x65\x83\x58\x83\x67"),
      ok("EUC-JP hiragana desu", "auto", "\xA4\xC7\xA4\xB9", "\x82\xC5\x82\xB7"),
      ok("EUC-JP half-width katakana", "auto", "\x8E\xB1\x8E\xB2", "\xB1\xB2"),
      ok("EUC-JP half-width ge-mu", "auto", "\x8E\xB9\x8E\xDE\x8E\xB0\x8E\xD1", "\xB9\xDE\xB0\xD1"),
  });
}

// An EUC-JP character that the end of a full sample cuts off is not held against EUC-JP: the
// input goes on past the sample. The same lead byte at the end of a shorter input is a
// character cut short, which only the Shift_JIS reading (half-width katakana) has not.
TEST_F(KanjiGuess, CharacterCutByTheSampleEnd) {
  // 2047 hiragana pairs and an 'x', then 0xB0 as the sample's 4096th byte and 0xA1 after it.
  std::string in, expected;
  for (int k = 0; k < 2047; k++) {
    in += "\xA4\xA2";
    expected += "\x82\xA0";
  }
  const std::string full = in + "x\xB0\xA1";
  EXPECT_EQ(hex(convert("auto", "sjis", full, full.size()).out), hex(expected + "x\x88\x9F"));
  run({
      ok("lead byte at the end of a short input", "auto", "\xA4\xA2\xB0", "\xA4\xA2\xB0"),
      ok("whole pair at the end of a short input", "auto", "\xA4\xA2\xB0\xA1", "\x82\xA0\x88\x9F"),
  });
}

// A sample that reads whole in both codes and costs the same in both is taken for Shift_JIS, the
// code of the board's own forms. A pair led by 0xE0 with a second byte of 0xA1-0xFC is one kanji
// of row 64 in either reading (cells 3-94 as Shift_JIS, 1-92 as EUC-JP), and the frequency table
// lists no character of that row: each reading costs the row's cost and the same class steps
// around it. Taken for EUC-JP, 0xE0 0xA1 would become 0xE0 0x9F. One EUC-JP hiragana beside it
// (half-width katakana as Shift_JIS) ends the tie, and EUC-JP wins.
TEST_F(KanjiGuess, CostTieGoesToShiftJis) {
  ASSERT_EQ(kana_freq::ROW_START[64], kana_freq::ROW_START[65]) << "the table lists row 64: these cases may not tie";
  run({
      ok("one row-64 kanji", "auto", "\xE0\xA1", "\xE0\xA1"),
      ok("the row's last Shift_JIS cell", "auto", "\xE0\xFC", "\xE0\xFC"),
      ok("three row-64 kanji", "auto", "\xE0\xA1\xE0\xA2\xE0\xA3", "\xE0\xA1\xE0\xA2\xE0\xA3"),
      // ASCII, line breaks included, reads the same in both codes.
      ok("with ASCII and a line break", "auto", "Re: \xE0\xA1\r\n\xE0\xA1", "Re: \xE0\xA1\n\xE0\xA1"),
      ok("no tie: a hiragana after it", "auto", "\xE0\xA1\xA4\xCE", "\xE0\x9F\x82\xCC"),
      ok("no tie: a hiragana before it", "auto", "\xA4\xCE\xE0\xA1", "\x82\xCC\xE0\x9F"),
  });
}

// Row 13 (lead byte 0xAD: the circled and Roman numerals, units and other NEC special
// characters that EUC-JP writers on Windows add) holds characters in EUC-JP for the guess. Read
// as Shift_JIS the same bytes are half-width katakana, so without row 13 the Shift_JIS reading
// would be the only whole one and the bytes would stay as they are.
TEST_F(KanjiGuess, Row13IsEucJp) {
  run({
      ok("circled one", "auto", "\xAD\xA1", "\x87\x40"),
      ok("circled twenty", "auto", "\xAD\xB4", "\x87\x53"),
      ok("Roman one", "auto", "\xAD\xB5", "\x87\x54"),
      ok("milli unit", "auto", "\xAD\xC0", "\x87\x5F"),
      ok("numero", "auto", "\xAD\xE2", "\x87\x82"),
      ok("kabushiki-gaisha", "auto", "\xAD\xEA", "\x87\x8A"),
      ok("n-ary sum", "auto", "\xAD\xF4", "\x87\x94"),
      // Row 2 holds the union too; the converter keeps the row that the text used.
      ok("union, the row's last", "auto", "\xAD\xFC", "\x87\x9C"),
      ok("dai ichi kai", "auto", "\xC2\xE8\xAD\xA1\xB2\xF3", "\x91\xE6\x87\x40\x89\xF1"),
      ok("kabushiki-gaisha and hiragana", "auto", "\xAD\xEA\xA4\xA2\xA4\xA4\xA4\xA6",
         "\x87\x8A\x82\xA0\x82\xA2\x82\xA4"),
      ok("after full-width No.", "auto", "\xA3\xCE\xA3\xEF\xA1\xA5\xAD\xA1", "\x82\x6D\x82\x8F\x81\x44\x87\x40"),
  });
}

// The guess judges at most 4096 bytes from the first high byte. The EUC-JP hiragana pairs below
// read whole in both codes, and the frequencies take them for EUC-JP; the Shift_JIS kanji after
// them reads in Shift_JIS only and decides when it lies within the sample: the verdict turns
// between 2047 and 2048 pairs, whatever plain text comes first. An odd count of pairs ends the
// sample in the kanji's lead byte, which a full sample does not hold against either reading.
TEST_F(KanjiGuess, VerdictTurnsAtTheSampleBound) {
  for (const size_t ascii : {0, 1, 100, 5000}) {
    for (const size_t pairs : {2045, 2046, 2047, 2048, 2049}) {
      SCOPED_TRACE(testing::Message() << ascii << " ASCII bytes, " << pairs << " pairs");
      std::string in(ascii, 'a');
      for (size_t k = 0; k < pairs; k++) in += "\xa4\xa2";
      for (int k = 0; k < 200; k++) in += "\x88\x9f";
      const Result r = convert("auto", "sjis", in, in.size());
      ASSERT_EQ(r.rc, static_cast<int>(r.out.size()));
      // Converted as EUC-JP, the hiragana becomes 0x82 0xA0 (0x88 and 0x9F start nothing in
      // EUC-JP and pass as they are); as Shift_JIS everything stays.
      EXPECT_EQ(r.out.substr(ascii, 2) == "\x82\xa0", pairs >= 2048);
      EXPECT_EQ(r.out == in, pairs < 2048);
    }
  }
}

TEST_F(KanjiGuess, ConfiguredCodeIsNotGuessed) {
  run({
      // With "sjis" the EUC-JP bytes that the guess would convert pass through.
      ok("EUC-JP bytes under sjis", "sjis", "\xA4\xA2", "\xA4\xA2"),
      // The guess would call this Shift_JIS (0x88 leads no EUC-JP pair); "euc" converts the pair.
      ok("mixed bytes under euc", "euc", "\x88\x9F\xB1\xB2", "\x88\x9F\x89\x51"),
      ok("euc half-width katakana", "euc", "\x8E\xB1", "\xB1"),
      ok("euc half-width katakana bounds", "euc", "\x8E\xA0\x8E\xDF", "\xA0\xDF"),
      // 0x8E loses its 0xE0, which starts a pair that the end cuts short.
      ok("euc 0x8E 0xE0", "euc", "\x8E\xE0", ""),
      ok("euc pair broken by ASCII", "euc",
         "\xA4"
         "a",
         "a"),
      // jis_to_sjis at the corners of the row/cell range.
      ok("euc corners", "euc", "\xA1\xA1\xA1\xFE\xA2\xA1\xDE\xFE\xDF\xA1\xFE\xFE",
         "\x81\x40\x81\x9E\x81\x9F\x9F\xFC\xE0\x40\xEF\xFC"),
  });
}

// A three-byte EUC-JP character (0x8F and two bytes) becomes the Windows table's character
// where it has one, else the geta mark 〓, and the bytes after it convert as they would alone.
TEST_F(KanjiConvert, ThreeByteEucJp) {
  run({
      // 三﨑宏美 as EUC-JP-MS writes it: the IBM kanji 﨑 is 8F F4 BD.
      ok("IBM kanji in a name", "euc", "\xBB\xB0\x8F\xF4\xBD\xB9\xA8\xC8\xFE", "\x8E\x4F\xFA\xB1\x8D\x47\x94\xFC"),
      // The JIS X 0212 fullwidth tilde, which Windows has as 81 60.
      ok("JIS X 0212 symbol", "euc", "\x8F\xA2\xB7", "\x81\x60"),
      // 丂 (JIS X 0212 16-1) is no Windows character.
      ok("character Windows lacks", "euc", "\x8F\xB0\xA1\xA4\xA2", "\x81\xAC\x82\xA0"),
      ok("unassigned cell", "euc", "\x8F\xA1\xA1", "\x81\xAC"),
      ok("after a line break", "euc", "\r\x8F\xF4\xBD", "\n\xFA\xB1"),
      // Cut short, the character is lost up to the byte that broke it.
      ok("cut by ASCII after the second byte", "euc",
         "\x8F\xF4"
         "a\xA4\xA2",
         "a\x82\xA0"),
      ok("cut by ASCII after the lead", "euc",
         "\x8F"
         "a",
         "a"),
      ok("cut by the end", "euc", "\xA4\xA2\x8F\xF4", "\x82\xA0"),
      // A message in EUC-JP-MS is EUC-JP to the guess.
      ok("guessed", "auto", "\xBB\xB0\x8F\xF4\xBD\xB9\xA8\xC8\xFE", "\x8E\x4F\xFA\xB1\x8D\x47\x94\xFC"),
  });
}

// The code of a post: the mark field's text in a code tells that code, whatever the fields
// hold; without a mark that tells one, the fields are judged together.
TEST_F(KanjiGuess, PostCodeFromTheMarkOrTheWholePost) {
  const std::string utf8_mark = "\xE6\xBC\xA2\xE5\xAD\x97"; // 漢字
  // The marks as iconv writes them: the page's own text is the Shift_JIS one.
  const std::string sjis_mark = iconv_text("CP932", "UTF-8", utf8_mark).value_or("");
  ASSERT_EQ(hex(sjis_mark), hex(T_KANJI_MARK));
  const std::string euc_mark = iconv_text("EUC-JP", "UTF-8", utf8_mark).value_or("");
  const std::string jis_mark = iconv_text("ISO-2022-JP", "UTF-8", utf8_mark).value_or("");
  ASSERT_FALSE(euc_mark.empty() || jis_mark.empty());
  const std::string old_jis_mark = "\x1B$@4A;z\x1B(J"; // the escapes of JIS C 6226 and JIS X 0201 Roman
  const std::string euc_word = "\xBB\xB0\xB2\xB0";     // 三屋 in EUC-JP
  const std::string half_word = "\xB6\xC0\xB6\xC5";    // ｶﾀｶﾅ in Shift_JIS
  const std::string euc_text = "\xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF"; // こんにちは
  const std::string sjis_text = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD";
  std::string long_sjis; // あ 2048 times: the whole sample, and Shift_JIS only
  for (int k = 0; k < 2048; k++) long_sjis += "\x82\xA0";
  const std::string in_a_message = "x " + half_word + " " + sjis_text;
  struct PostCase {
    const char *what;
    const std::string *mark;
    std::vector<const char *> fields; // name, e-mail address, home page, message
    int code;
  };
  const std::string other = "x";
  const std::vector<PostCase> cases = {
      {"Shift_JIS mark", &sjis_mark, {euc_word.c_str(), nullptr, nullptr, euc_text.c_str()}, KANJI_SJIS},
      {"EUC-JP mark", &euc_mark, {nullptr, nullptr, nullptr, euc_word.c_str()}, KANJI_EUC},
      {"EUC-JP mark, no field", &euc_mark, {nullptr, nullptr, nullptr, nullptr}, KANJI_EUC},
      {"JIS mark", &jis_mark, {half_word.c_str(), nullptr, nullptr, nullptr}, KANJI_JIS},
      {"JIS mark, older escapes", &old_jis_mark, {half_word.c_str(), nullptr, nullptr, nullptr}, KANJI_JIS},
      {"UTF-8 mark", &utf8_mark, {nullptr, nullptr, nullptr, euc_text.c_str()}, KANJI_UTF8},
      {"UTF-8 mark, Shift_JIS bytes", &utf8_mark, {sjis_text.c_str(), nullptr, nullptr, nullptr}, KANJI_UTF8},
      {"unknown mark is judged", &other, {nullptr, nullptr, nullptr, euc_text.c_str()}, KANJI_EUC},
      {"no mark: EUC-JP word and message", nullptr, {euc_word.c_str(), "", "http://", euc_text.c_str()}, KANJI_EUC},
      {"no mark: half-width word and message", nullptr, {half_word.c_str(), "", "", sjis_text.c_str()}, KANJI_SJIS},
      {"no mark: the word in the message", nullptr, {"Taro", nullptr, nullptr, in_a_message.c_str()}, KANJI_SJIS},
      {"no mark: UTF-8 name and message",
       nullptr,
       {"\u5C71\u7530", nullptr, nullptr, "\u3053\u3093\u306B\u3061\u306F"},
       KANJI_UTF8},
      // E3 83 BC E3 83 BC reads whole as Shift_JIS too (E3 83, BC, E3 83, BC): the costs tell.
      {"no mark: UTF-8 that Shift_JIS also reads", nullptr, {nullptr, nullptr, nullptr, "\u30FC\u30FC"}, KANJI_UTF8},
      {"no mark: UTF-8 emoji", nullptr, {nullptr, nullptr, nullptr, "\U0001F600"}, KANJI_UTF8},
      {"no mark: overlong UTF-8", nullptr, {nullptr, nullptr, nullptr, "\xC0\xAF\xE3\x81\x82"}, KANJI_SJIS},
      {"no mark: a UTF-8 surrogate", nullptr, {nullptr, nullptr, nullptr, "\xED\xA0\x80\xE3\x81\x82"}, KANJI_SJIS},
      {"no mark: UTF-8 cut short", nullptr, {"\xE3\x81", nullptr, nullptr, "\xE3\x81\x82"}, KANJI_SJIS},
      // ﾃｷ is C3 B7, ÷ in UTF-8: a short text of two-byte characters stays Shift_JIS.
      {"no mark: half-width word that is two-byte UTF-8", nullptr, {nullptr, nullptr, nullptr, "\xC3\xB7"}, KANJI_SJIS},
      {"no mark: all ASCII", nullptr, {"Taro", "a@b.jp", "http://", "hi"}, KANJI_UNKNOWN},
      {"no mark: no field", nullptr, {nullptr, nullptr, nullptr, nullptr}, KANJI_UNKNOWN},
      // ､ then ｢､｢: joined into one text they would read as the EUC-JP あいあ; apart, the
      // name is a lead byte cut short in EUC-JP.
      {"no character across fields", nullptr, {"\xA4", nullptr, nullptr, "\xA2\xA4\xA2\xA4\xA2"}, KANJI_SJIS},
      // A name that fills the sample alone decides; the EUC-JP message lies past the bound.
      {"only the first 4096 bytes", nullptr, {long_sjis.c_str(), nullptr, nullptr, euc_text.c_str()}, KANJI_SJIS},
  };
  for (const PostCase &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kanji_post_code(c.mark != nullptr ? c.mark->c_str() : nullptr, c.fields.data(), 4), c.code);
  }
}

TEST_F(KanjiConvert, JisEscapes) {
  const std::string esc = "\x1B";
  run({
      ok("kanji in and out", "auto", esc + "$B\x24\x22" + esc + "(B", "\x82\xA0"),
      ok("old kanji escape and JIS-Roman", "auto", esc + "$@\x24\x22" + esc + "(Ja",
         "\x82\xA0"
         "a"),
      // The 'x' has ESC as its second byte, so it is dropped; the ESC still closes the mode.
      ok("incomplete pair before the closing escape", "auto", esc + "$Bx" + esc + "(J", ""),
      ok("pair cut by the end", "auto", esc + "$B\x24", ""),
      // A space is no second byte: the first byte is lost and the space written.
      ok("pair broken by a space", "auto", esc + "$B\x24 \x24\x22", " \x82\xA0"),
      // Line breaks pass in kanji mode and do not end it.
      ok("line break inside kanji mode", "auto", esc + "$B\x24\x22\r\n\x24\x24" + esc + "(B", "\x82\xA0\n\x82\xA2"),
      ok("unknown escape ESC ( I", "auto", esc + "(Iabc", esc + "(Iabc"),
      ok("unknown escape ESC $ A", "auto", esc + "$A", esc + "$A"),
      // The second ESC is written, not taken as the start of another escape.
      ok("ESC ESC", "auto", esc + esc + "$B\x24\x22", esc + esc + "$B\x24\x22"),
      ok("lone ESC at the end", "auto", "a" + esc, "a" + esc),
      ok("ESC $ at the end", "auto", esc + "$", esc + "$"),
      ok("ESC ( at the end", "auto", esc + "(", esc + "("),
      // A CR as the unrecognised third byte still folds into LF.
      ok("ESC ( CR", "auto", esc + "(\r", esc + "(\n"),
  });
}

TEST_F(KanjiConvert, ShiftOutKana) {
  run({
      ok("kana range and its end", "auto", "\x0E\x20\x5F\x60x", "\xA0\xDF\x60x"),
      ok("SI ends kana", "auto", "\x0E\x31\x0F\x31", "\xB1\x31"),
      ok("kana then JIS kanji", "auto", "\x0E\x31\x1B$B\x24\x22", "\xB1\x82\xA0"),
  });
}

TEST_F(KanjiConvert, LineBreaksFoldToLf) {
  run({
      ok("CR LF", "auto", "a\r\nb", "a\nb"),
      ok("CR CR LF", "auto", "\r\r\n", "\n"),
      ok("LF CR", "auto", "\n\r", "\n\n"),
      ok("lone CR", "auto", "\r", "\n"),
      ok("CR CR between text", "auto", "a\r\rb", "a\n\nb"),
      ok("NUL passes", "auto", "a\0b"s, "a\0b"s),
  });
}

TEST_F(KanjiConvert, OverflowGivesMinusOneWithTheBufferFull) {
  run({
      {"exact fit", "auto", "abc", 3, 3, "abc"},
      {"one byte short", "auto", "abc", 2, -1, "ab"},
      {"final LF does not fit", "auto", "ab\n", 2, -1, "ab"},
      // CR LF needs one byte, not two.
      {"CR LF folds into the room of one", "auto", "ab\r\n", 3, 3, "ab\n"},
      {"counted CR at the end needs room", "auto", "ab\r", 2, -1, "ab"},
      {"empty into nothing", "auto", "", 0, 0, ""},
      {"CR into nothing", "auto", "\r", 0, -1, ""},
      {"pair split by the end of the buffer", "auto", "\xA4\xA2\xA4\xA4", 3, -1, "\x82\xA0\x82"},
  });
}

// With the same settings, a long input into a small buffer fills it with the start of what a
// large buffer gets, and still reads all of the input (the look-ahead starts past the overflow).
TEST_F(KanjiConvert, OverflowKeepsTheStartOfTheOutput) {
  std::string in = "abc";
  for (int k = 0; k < 3000; k++) in += "\xA4\xA2";
  const Result full = convert("auto", "sjis", in, in.size());
  ASSERT_EQ(full.rc, 3 + 6000);
  for (size_t cap : {size_t{0}, size_t{2}, size_t{3}, size_t{4}, size_t{5000}, in.size() - 1}) {
    SCOPED_TRACE(cap);
    const Result part = convert("auto", "sjis", in, cap);
    EXPECT_EQ(part.rc, -1);
    EXPECT_EQ(part.out, full.out.substr(0, cap));
  }
}

TEST_F(KanjiConvert, OtherOutputCodesWriteNothing) {
  for (const char *code : {"euc", "jis"}) {
    SCOPED_TRACE(code);
    char out[4] = {'-', '-', '-', '-'};
    EXPECT_EQ(kf_convert("auto", code, "\xA4\xA2\r\n", 4, out, sizeof out), 0);
    EXPECT_EQ(std::string(out, 4), "----");
    // No output is made, so no room is needed either.
    EXPECT_EQ(kf_convert("auto", code, "abc", 3, out, 0), 0);
  }
}

// The input and output codes are settings: each call that names a known one (exactly, in lower
// case) sets it, and a call that names anything else, or nothing, converts with the setting
// that the calls before it left, also when they wrote nothing; only the reset before each
// request puts back the guess and Shift_JIS. Two fields tell the three input codes apart: the
// guess takes "hiragana" for EUC-JP and "mixed" for Shift_JIS. The steps run in order.
TEST_F(KanjiConvert, UnknownCodeKeepsThePreviousSetting) {
  const std::string hiragana = "\xA4\xA2";
  const std::string mixed = "\x88\x9F\xB1\xB2";
  enum In { guess, sjis, euc };
  const std::string from_hiragana[] = {"\x82\xA0", hiragana, "\x82\xA0"};
  const std::string from_mixed[] = {mixed, mixed, "\x88\x9F\x89\x51"};
  constexpr bool none = false; // output code EUC-JP or JIS: nothing is written
  constexpr bool shift_jis = true;
  struct Step {
    bool reset; // a new request before the call
    const char *incode, *outcode;
    In in;
    bool writes;
  };
  const Step steps[] = {
      {false, nullptr, nullptr, guess, shift_jis}, // as a new request has them
      {false, "euc", "sjis", euc, shift_jis},
      {false, "bogus", "sjis", euc, shift_jis},
      {false, nullptr, "sjis", euc, shift_jis},
      {false, "auto", "sjis", guess, shift_jis},
      {false, "EUC", "sjis", guess, shift_jis},
      {false, "", "sjis", guess, shift_jis},
      {false, "euc", "sjis", euc, shift_jis},
      {false, "sjis", "sjis", sjis, shift_jis},
      {false, "Auto", "sjis", sjis, shift_jis},
      {false, "auto", "jis", guess, none},
      {false, "auto", "bogus", guess, none},
      {false, "auto", "SJIS", guess, none},
      {false, "auto", "euc", guess, none},
      {false, "euc", nullptr, euc, none},
      {false, "bogus", "sjis", euc, shift_jis}, // the call that wrote nothing set the input code
      {false, "auto", "x", guess, shift_jis},
      {false, "sjis", "jis", sjis, none},
      {true, "bogus", "bogus", guess, shift_jis}, // the reset forgets both
      {false, "euc", "jis", euc, none},
      {true, nullptr, nullptr, guess, shift_jis},
  };
  int n = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE(testing::Message() << "step " << n++ << ": " << (st.incode ? st.incode : "null") << ", "
                                    << (st.outcode ? st.outcode : "null"));
    if (st.reset) new_request();
    const Result a = convert(st.incode, st.outcode, hiragana, 8);
    const Result b = convert(st.incode, st.outcode, mixed, 8);
    const std::string want_a = st.writes ? from_hiragana[st.in] : "";
    const std::string want_b = st.writes ? from_mixed[st.in] : "";
    EXPECT_EQ(a.rc, static_cast<int>(want_a.size()));
    EXPECT_EQ(hex(a.out), hex(want_a));
    EXPECT_EQ(b.rc, static_cast<int>(want_b.size()));
    EXPECT_EQ(hex(b.out), hex(want_b));
  }
}

// Each conversion guesses on its own: an EUC-JP field before does not make the next field EUC-JP.
TEST_F(KanjiConvert, EachConversionGuessesAfresh) {
  EXPECT_EQ(convert("auto", "sjis", "\xA4\xA2", 8).out, "\x82\xA0");
  // Unknown (tie) passes through; taken as EUC-JP it would lose the 0xF0.
  EXPECT_EQ(convert("auto", "sjis", "\xF0\x40", 8).out, "\xF0\x40");
  EXPECT_EQ(convert("auto", "sjis", "\x88\x9F", 8).out, "\x88\x9F");
  EXPECT_EQ(convert("auto", "sjis", "\xA4\xA2", 8).out, "\x82\xA0");
}

// Only the first 4096 bytes from the first byte of 0x80 or above are judged. The sample here is
// 0xA4, 4094 ASCII bytes, 0xF0 as its 4096th byte, then '@': valid in neither code (0xA4 takes
// no ASCII second byte in EUC-JP, 0xF0 leads nothing in Shift_JIS), so the byte scores judge
// it. Up to the 0xF0: bad_euc 10,
// bad_sjis 1. The 0xF0 as the sample's last byte costs Shift_JIS 10 and EUC-JP nothing, which
// makes it EUC-JP; one byte less, or the '@' judged too (0xF0 '@' costs EUC-JP 10), and it
// stays Shift_JIS.
TEST_F(KanjiConvert, GuessSeesOnlyTheFirst4096SampleBytes) {
  const std::string ascii(4094, 'a');
  const std::string in = "xy\xA4" + ascii + "\xF0@";
  // As EUC-JP both high bytes start pairs that ASCII breaks, so both are lost.
  const Result r = convert("auto", "sjis", in, in.size());
  EXPECT_EQ(r.out, "xy" + ascii + "@");
  EXPECT_EQ(r.rc, static_cast<int>(r.out.size()));
  // The same bytes after the sample's end are converted as the sample decided.
  const Result longer = convert("auto", "sjis", in + "\xA4\xA2", in.size() + 2);
  EXPECT_EQ(longer.out, "xy" + ascii + "@\x82\xA0");
}

// A pair that straddles the end of the held sample joins up with the byte read after it.
TEST_F(KanjiConvert, PairAcrossTheEndOfTheSample) {
  for (const char *incode : {"auto", "euc"}) {
    SCOPED_TRACE(incode);
    std::string in = "\xA4\xA2x"; // the 'x' puts every later pair at odd offsets in the sample
    std::string expected = "\x82\xA0x";
    for (int k = 0; k < 2100; k++) {
      in += "\xA4\xA4";
      expected += "\x82\xA2";
    }
    in += "\r\n";
    expected += "\n";
    const Result r = convert(incode, "sjis", in, in.size());
    EXPECT_EQ(r.rc, static_cast<int>(expected.size()));
    EXPECT_EQ(hex(r.out.substr(4090, 12)), hex(expected.substr(4090, 12)));
    EXPECT_EQ(r.out, expected);
  }
}

TEST(KanjiDoubleByte, LeadAndTrailRanges) {
  struct Pair {
    int first, second, expected;
  };
  const Pair pairs[] = {
      {0x81, 0x40, 1},
      {0x9F, 0x7E, 1},
      {0xE0, 0x80, 1},
      {0xFC, 0xFC, 1},
      {0xEF, 0x9F, 1},
      {0xFD, 0x40, 0},
      {0x81, 0x7F, 0},
      {0x81, 0xFD, 0},
      {0xA0, 0x40, 0},
      {0x80, 0x40, 0},
      {0xDF, 0x40, 0},
      {0x81, 0x3F, 0},
      {0x41, 0x81, 0},
      // Only the low 8 bits count, so plain (signed) char values work as well.
      {static_cast<signed char>(0x81), static_cast<signed char>(0xC0), 1},
      {0x181, 0x140, 1},
      {0x100 + 0x41, 0x40, 0},
  };
  for (const Pair &p : pairs) {
    SCOPED_TRACE(testing::Message() << std::hex << p.first << " " << p.second);
    EXPECT_EQ(isHitotsunoKanji(p.first, p.second), p.expected);
  }
}

} // namespace
