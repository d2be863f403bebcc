// The password digest: folds a text of any length onto 64 slots of ASCII letters and digits.
#include "board/digest.h"

#include <cassert>
#include <cstddef>
#include <cstring>

namespace {

// Start value of the running state. Every board's stored password and every delete form in
// a browser holds digests made with this value: changing it locks every administrator out of
// every existing board. It must never change.
constexpr unsigned char DIGEST_START_STATE = 0x55;

bool is_digit_code(unsigned c) { return c >= '0' && c <= '9'; }
bool is_alnum_code(unsigned c) { return is_digit_code(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A byte read as a signed 8-bit number: 0x80-0xFF count as -128 to -1, whatever char is here.
int signed_byte(unsigned char x) { return x < 0x80 ? x : x - 256; }

// The running state after a position whose reflected value v is no letter or digit; sp is the
// input byte S[p mod L].
unsigned next_state(unsigned t, unsigned v, size_t p, unsigned char sp) {
  if (t <= 47) return 51;
  if (t <= 56) return 98 + static_cast<unsigned>((v + p) % 8);
  if (t <= 96) return t + 40;
  if (t <= 121) return (t + v / 32 - (sp / 4u) % 4u) % 256u; // t >= 97 here, so never below 0
  if (t <= 127) return (t - 122 >= p % 4) ? 48 : 47;
  return 114 - static_cast<unsigned>(p % 11);
}

// The letter or digit for a remainder 0-61: digits, then capitals, then small letters.
constexpr char CHARS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Where the sum for a position that makes its own character takes its third term from.
enum class phase {
  first,  // p < 64 and p < len: the slot before, or len itself at p = 0
  fold,   // 64 <= p < len: the slot mirrored, and the signed byte
  repeat, // len <= p < 64 (short texts): the slot before, and the signed byte
};

// One position p of the digest: the input byte sp = S[p mod L] and a = the byte with the slot
// folded in. Writes slot[p mod 64] and carries the running state t.
template <phase P>
inline void step(unsigned char *slot, unsigned &t, size_t p, unsigned a, unsigned char sp, size_t len) {
  const size_t here = p % DIGEST_LEN;
  // Codes '0'..'z' map onto themselves in reverse order; everything else is halved.
  const unsigned v = (a >= 48 && a <= 122) ? 170 - a : a / 2;
  if (is_alnum_code(v)) {
    slot[here] = static_cast<unsigned char>(v);
    return;
  }
  t = next_state(t, v, p, sp);
  if (is_digit_code(t)) {
    slot[here] = static_cast<unsigned char>(t);
    return;
  }
  // The sum never ends below 0: here t >= 47 and every slot read holds a letter or digit
  // (>= 48), and a byte of 0x80 or more makes a >= 128, hence v >= 64. It is small enough for
  // unsigned arithmetic except at p = 0, where len itself is added.
  unsigned char c = 0;
  if constexpr (P == phase::first) {
    if (p == 0) {
      c = static_cast<unsigned char>(CHARS[(static_cast<unsigned long long>(len) + v + t) % 62]);
    } else {
      c = static_cast<unsigned char>(CHARS[(v + t + slot[p - 1]) % 62]);
    }
  } else {
    const unsigned third = P == phase::fold ? slot[DIGEST_LEN - 1 - here] : slot[p - 1];
    const int u = static_cast<int>(v + t + third) + signed_byte(sp);
    assert(u >= 0);
    c = static_cast<unsigned char>(CHARS[static_cast<unsigned>(u) % 62]);
  }
  slot[here] = c;
  t = c;
}

} // namespace

char *encode64(const char *s, char *result) {
  const auto *in = reinterpret_cast<const unsigned char *>(s);
  const size_t len = strlen(s);
  if (len == 0) {
    result[0] = '\0';
    return result;
  }
  // Kept apart from result so that a caller may pass the text's own buffer.
  unsigned char slot[DIGEST_LEN] = {};
  unsigned t = DIGEST_START_STATE;

  // The positions in three runs, each with its own reading of S and its own sum: the first 64
  // bytes of the text; the bytes past the 64th, each mixed with the character made 64 positions
  // before; and for short texts the text again from its start until the 64 slots are done.
  const size_t first = len < DIGEST_LEN ? len : DIGEST_LEN;
  for (size_t p = 0; p < first; p++) step<phase::first>(slot, t, p, in[p], in[p], len);
  for (size_t p = DIGEST_LEN; p < len; p++) step<phase::fold>(slot, t, p, slot[p % DIGEST_LEN] ^ in[p], in[p], len);
  for (size_t p = len, q = 0; p < DIGEST_LEN; p++) {
    step<phase::repeat>(slot, t, p, in[q], in[q], len);
    if (++q == len) q = 0; // p mod len, kept by counting
  }

  for (int i = 0; i < DIGEST_LEN; i++) result[i] = static_cast<char>(slot[i]);
  result[DIGEST_LEN] = '\0';
  return result;
}
