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
unsigned char char_of(long long r) {
  if (r < 10) return static_cast<unsigned char>('0' + r);
  if (r < 36) return static_cast<unsigned char>('A' + (r - 10));
  return static_cast<unsigned char>('a' + (r - 36));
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
  const size_t n = len >= DIGEST_LEN ? len : DIGEST_LEN;
  unsigned t = DIGEST_START_STATE;

  size_t q = 0; // p mod len, kept by counting: a division for every byte costs more than the rest
  for (size_t p = 0; p < n; p++) {
    const size_t here = p % DIGEST_LEN;
    const unsigned char cyc = in[q]; // S[p mod L]; S[p] while p < len
    if (++q == len) q = 0;

    // Short texts repeat until the 64 slots are done; long ones fold onto the slots, each
    // byte past the 64th mixed with the character made 64 positions before.
    unsigned a = cyc;
    if (p < len && p >= DIGEST_LEN) a = slot[here] ^ cyc;

    // Codes '0'..'z' map onto themselves in reverse order; everything else is halved.
    const unsigned v = (a >= 48 && a <= 122) ? 170 - a : a / 2;

    unsigned char c;
    if (is_alnum_code(v)) {
      c = static_cast<unsigned char>(v);
    } else {
      t = next_state(t, v, p, cyc);
      if (is_digit_code(t)) {
        c = static_cast<unsigned char>(t);
      } else {
        // Wide signed sum: the signed byte may be negative and len may be large. It never
        // ends below 0: here t >= 47 and every slot read holds a letter or digit (>= 48),
        // and a byte of 0x80 or more makes a >= 128, hence v >= 64.
        long long u = static_cast<long long>(v) + t;
        if (p >= len) {
          u += slot[p - 1] + signed_byte(cyc);
        } else if (p >= DIGEST_LEN) {
          u += slot[DIGEST_LEN - 1 - here] + signed_byte(cyc);
        } else if (p == 0) {
          u += static_cast<long long>(len);
        } else {
          u += slot[p - 1];
        }
        assert(u >= 0);
        c = char_of(u % 62);
        t = c;
      }
    }
    slot[here] = c;
  }

  for (int i = 0; i < DIGEST_LEN; i++) result[i] = static_cast<char>(slot[i]);
  result[DIGEST_LEN] = '\0';
  return result;
}
