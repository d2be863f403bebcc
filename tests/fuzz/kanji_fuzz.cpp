// Fuzz target for the kanji code conversion: random codes, output room and input bytes. Every
// conversion is also made by the plain reference converter, which must agree byte for byte.
#include "kanji/kconv.h"
#include "kconv_reference.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The converter keeps its codes between calls, so the target keeps its own copy of the output
// code in effect to know which invariants apply.
int output_code = 1; // 1 Shift_JIS, 2 EUC-JP, 3 JIS

const char *const INCODES[] = {"euc", "sjis", "auto", "unknown"};
const char *const OUTCODES[] = {"sjis", "euc", "jis", "SJIS"};

void check(bool ok) {
  if (!ok) std::abort();
}

} // namespace

// Byte 0 picks the codes, bytes 1-2 the output room (up to the input length + 16); the rest is
// the text to convert.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const char *incode = INCODES[data[0] & 3];
  const int out_pick = (data[0] >> 2) & 3;
  const char *outcode = OUTCODES[out_pick];
  if (out_pick < 3) output_code = out_pick + 1;

  // The text in a buffer of its own exact size, so a read past it is caught.
  const std::vector<char> text(data + 3, data + size);
  const size_t length = text.size();
  const size_t capacity = (static_cast<size_t>(data[1]) << 8 | data[2]) % (length + 17);

  std::vector<char> out(capacity);
  const int rc = kf_convert(incode, outcode, text.data(), length, out.data(), capacity);
  std::vector<char> ref(capacity);
  check(reference_kf_convert(incode, outcode, text.data(), length, ref.data(), capacity) == rc);
  check(out == ref);
  check(rc >= -1);
  if (rc >= 0) {
    check(static_cast<size_t>(rc) <= capacity);
    check(static_cast<size_t>(rc) <= length);
  }
  if (output_code != 1) {
    check(rc == 0);
    return 0;
  }
  if (rc > 0) check(std::memchr(out.data(), '\r', static_cast<size_t>(rc)) == nullptr);

  // Same codes again (the settings are now what the call above left) with room for everything:
  // it always fits, and an overflowed buffer holds the start of the full output.
  std::vector<char> full(length);
  const int full_rc = kf_convert(incode, outcode, text.data(), length, full.data(), length);
  check(full_rc >= 0);
  if (rc >= 0) {
    check(rc == full_rc);
    check(rc == 0 || std::memcmp(out.data(), full.data(), static_cast<size_t>(rc)) == 0);
  } else {
    check(static_cast<size_t>(full_rc) > capacity);
    check(capacity == 0 || std::memcmp(out.data(), full.data(), capacity) == 0);
  }
  return 0;
}
