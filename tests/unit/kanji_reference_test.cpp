// The converter against the plain byte-by-byte reference converter: the same bytes and the same
// result for every input code setting, input and output capacity. The converter keeps its state
// in locals for speed; this is where a slip in that bookkeeping would show.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kanji/kconv.h"
#include "kconv_reference.h"

namespace {

struct outcome {
  int result;
  std::string bytes;
};

outcome run(int (*convert)(const char *, const char *, const char *, size_t, char *, size_t), const char *incode,
            const std::string &in, size_t capacity) {
  std::vector<char> out(capacity + 1, '\x7F');
  const int r = convert(incode, "sjis", in.data(), in.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], '\x7F') << "wrote past the capacity";
  const size_t written = r >= 0 ? static_cast<size_t>(r) : capacity; // an overflow fills the buffer
  return {r, std::string(out.data(), written)};
}

// Inputs made of the pieces that steer the converter: escapes whole and cut, SO/SI, CR/LF runs,
// EUC-JP pairs and katakana, Shift_JIS pairs, stray high bytes and plain text.
std::string random_input(std::mt19937 &rng) {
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
  std::string s;
  const int n = static_cast<int>(rng() % 40);
  for (int k = 0; k < n; k++) {
    if (rng() % 8 == 0) {
      s += static_cast<char>(rng() % 256);
    } else {
      s += pieces[rng() % pieces.size()];
    }
  }
  return s;
}

TEST(KanjiReference, SameBytesAndResultsAsTheReference) {
  std::mt19937 rng(20261222);
  const char *codes[] = {"auto", "euc", "sjis", "other"};
  for (int round = 0; round < 40000; round++) {
    const std::string in = random_input(rng);
    const char *code = codes[rng() % 4];
    // Mostly room enough; sometimes too little, to compare the overflow.
    const size_t capacity = rng() % 4 == 0 ? rng() % (in.size() + 1) : in.size() + 8;
    const outcome want = run(reference_kf_convert, code, in, capacity);
    const outcome got = run(kf_convert, code, in, capacity);
    ASSERT_EQ(got.result, want.result) << "round " << round << " code " << code;
    ASSERT_EQ(got.bytes, want.bytes) << "round " << round << " code " << code;
  }
}

// The guess judges at most 4096 bytes from the first high byte. The EUC-JP hiragana pairs below
// read whole in both codes, and the frequencies take them for EUC-JP; the Shift_JIS kanji after
// them reads in Shift_JIS only and decides when it lies within the sample: the verdict turns
// between 2047 and 2048 pairs, whatever plain text comes first. An odd count of pairs ends the
// sample in the kanji's lead byte, which a full sample does not hold against either reading.
TEST(KanjiReference, SampleBoundIsTheSame) {
  for (const size_t ascii : {0, 1, 100, 5000}) {
    for (const size_t pairs : {2045, 2046, 2047, 2048, 2049}) {
      std::string in(ascii, 'a');
      for (size_t k = 0; k < pairs; k++) in += "\xa4\xa2";
      for (int k = 0; k < 200; k++) in += "\x88\x9f";
      const outcome want = run(reference_kf_convert, "auto", in, in.size());
      const outcome got = run(kf_convert, "auto", in, in.size());
      EXPECT_EQ(got.result, want.result) << ascii << " " << pairs;
      EXPECT_EQ(got.bytes, want.bytes) << ascii << " " << pairs;
      // Converted as EUC-JP, the hiragana becomes 0x82 0xA0.
      EXPECT_EQ(got.bytes.substr(ascii, 2) == "\x82\xa0", pairs >= 2048) << ascii << " " << pairs;
    }
  }
}

} // namespace
