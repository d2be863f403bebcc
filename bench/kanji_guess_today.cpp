// The code guess as the converter made it before the guess weighed validity and character
// frequencies: two scores of unlikely bytes, the lower one wins, a tie leaves the code unknown.
// Kept for the accuracy bench only (bench/kanji_accuracy.sh), to print beside the rule in force.
#include <cstddef>

namespace {

bool in_range(int c, int lo, int hi) { return c >= lo && c <= hi; }

} // namespace

// 0 unknown (passed through like Shift_JIS), 1 Shift_JIS, 2 EUC-JP.
int kanji_guess_today(const unsigned char *sample, size_t n) {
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

  if (bad_sjis < bad_euc) return 1;
  if (bad_euc < bad_sjis) return 2;
  return 0;
}
