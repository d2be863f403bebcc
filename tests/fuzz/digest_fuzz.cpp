// Fuzz target for the password digest: any text gives the empty digest or 64 letters and digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/digest.h"

namespace {
char text[300002];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > sizeof text - 1) size = sizeof text - 1;
  memcpy(text, data, size);
  text[size] = '\0';

  char result[DIGEST_BUF + 1];
  memset(result, 'X', sizeof result);
  if (encode64(text, result) != result) abort();
  if (result[DIGEST_BUF] != 'X') abort(); // nothing written past the terminating NUL
  const size_t len = strlen(result);
  if (text[0] == '\0') {
    if (len != 0) abort();
    return 0;
  }
  if (len != DIGEST_LEN) abort();
  for (size_t i = 0; i < len; i++) {
    const unsigned char c = static_cast<unsigned char>(result[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) abort();
  }
  return 0;
}
