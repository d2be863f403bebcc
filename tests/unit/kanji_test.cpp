// Tests of the kanji code guess, the conversion to Shift_JIS and the Shift_JIS double-byte test.
#include "kanji/kconv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hex.h"

using namespace std::string_literals;

namespace {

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

TEST(KanjiGuess, DecidesBetweenShiftJisAndEucFromTheSample) {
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
TEST(KanjiGuess, ByteScoresAtTheirBoundaries) {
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
TEST(KanjiGuess, RealFieldsKeepTheirCode) {
  run({
      ok("half-width tesuto", "auto", "\xC3\xBD\xC4", "\xC3\xBD\xC4"),
      ok("half-width kita-", "auto", "\xB7\xC0\xB0", "\xB7\xC0\xB0"),
      ok("half-width konnichiha", "auto", "\xBA\xDD\xC6\xC1\xCA", "\xBA\xDD\xC6\xC1\xCA"),
      ok("half-width a i u", "auto", "\xB1\xB2\xB3", "\xB1\xB2\xB3"),
      ok("half-width ge-mu", "auto", "\xB9\xDE\xB0\xD1", "\xB9\xDE\xB0\xD1"),
      ok("half-width moshimoshi", "auto", "\xD3\xBC\xD3\xBC", "\xD3\xBC\xD3\xBC"),
      ok("half-width ho-mupe-ji", "auto", "\xCE\xB0\xD1\xCD\xDF\xB0\xBC\xDE", "\xCE\xB0\xD1\xCD\xDF\xB0\xBC\xDE"),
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
TEST(KanjiGuess, CharacterCutByTheSampleEnd) {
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

TEST(KanjiGuess, ConfiguredCodeIsNotGuessed) {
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
      // The three-byte JIS X 0212 prefix passes; the pair after it converts.
      ok("euc 0x8F prefix", "euc", "\x8F\xA1\xA1", "\x8F\x81\x40"),
      // jis_to_sjis at the corners of the row/cell range.
      ok("euc corners", "euc", "\xA1\xA1\xA1\xFE\xA2\xA1\xDE\xFE\xDF\xA1\xFE\xFE",
         "\x81\x40\x81\x9E\x81\x9F\x9F\xFC\xE0\x40\xEF\xFC"),
  });
}

TEST(KanjiConvert, JisEscapes) {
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

TEST(KanjiConvert, ShiftOutKana) {
  run({
      ok("kana range and its end", "auto", "\x0E\x20\x5F\x60x", "\xA0\xDF\x60x"),
      ok("SI ends kana", "auto", "\x0E\x31\x0F\x31", "\xB1\x31"),
      ok("kana then JIS kanji", "auto", "\x0E\x31\x1B$B\x24\x22", "\xB1\x82\xA0"),
  });
}

TEST(KanjiConvert, LineBreaksFoldToLf) {
  run({
      ok("CR LF", "auto", "a\r\nb", "a\nb"),
      ok("CR CR LF", "auto", "\r\r\n", "\n"),
      ok("LF CR", "auto", "\n\r", "\n\n"),
      ok("lone CR", "auto", "\r", "\n"),
      ok("CR CR between text", "auto", "a\r\rb", "a\n\nb"),
      ok("NUL passes", "auto", "a\0b"s, "a\0b"s),
  });
}

TEST(KanjiConvert, OverflowGivesMinusOneWithTheBufferFull) {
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
TEST(KanjiConvert, OverflowKeepsTheStartOfTheOutput) {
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

TEST(KanjiConvert, OtherOutputCodesWriteNothing) {
  for (const char *code : {"euc", "jis"}) {
    SCOPED_TRACE(code);
    char out[4] = {'-', '-', '-', '-'};
    EXPECT_EQ(kf_convert("auto", code, "\xA4\xA2\r\n", 4, out, sizeof out), 0);
    EXPECT_EQ(std::string(out, 4), "----");
    // No output is made, so no room is needed either.
    EXPECT_EQ(kf_convert("auto", code, "abc", 3, out, 0), 0);
  }
  kf_convert("auto", "sjis", "", 0, nullptr, 0);
}

// The input and output codes stay set until a call names another known one (exactly, with
// its letter case); the steps run in order.
TEST(KanjiConvert, UnrecognisedCodesKeepThePreviousSetting) {
  // Taken as Shift_JIS by the guess, but as EUC-JP when configured so.
  const std::string mixed = "\x88\x9F\xB1\xB2";
  const std::string as_sjis = mixed;
  const std::string as_euc = "\x88\x9F\x89\x51";
  struct Step {
    const char *incode, *outcode;
    int rc;
    std::string out;
  };
  const Step steps[] = {
      {"euc", "sjis", 4, as_euc},   {"bogus", "sjis", 4, as_euc}, {"auto", "sjis", 4, as_sjis},
      {"EUC", "sjis", 4, as_sjis},  {"", "sjis", 4, as_sjis},     {"euc", "sjis", 4, as_euc},
      {"sjis", "sjis", 4, as_sjis}, {"Auto", "sjis", 4, as_sjis}, {"auto", "jis", 0, ""},
      {"auto", "bogus", 0, ""},     {"auto", "SJIS", 0, ""},      {"auto", "euc", 0, ""},
      {"auto", "sjis", 4, as_sjis}, {"auto", "x", 4, as_sjis},
  };
  int n = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE(testing::Message() << "step " << n++ << ": " << st.incode << ", " << st.outcode);
    const Result r = convert(st.incode, st.outcode, mixed, 8);
    EXPECT_EQ(r.rc, st.rc);
    EXPECT_EQ(hex(r.out), hex(st.out));
  }
}

// Each conversion guesses on its own: an EUC-JP field before does not make the next field EUC-JP.
TEST(KanjiConvert, EachConversionGuessesAfresh) {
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
TEST(KanjiConvert, GuessSeesOnlyTheFirst4096SampleBytes) {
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
TEST(KanjiConvert, PairAcrossTheEndOfTheSample) {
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
  convert("auto", "sjis", "", 0);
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
