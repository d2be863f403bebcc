// Fuzz target for the password digest: any text gives the empty digest or 64 letters and digits;
// and for the delete token: any text as a stored value makes a token that only its own stored
// value and board take, and no text is taken as a token unless it is that one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/digest.h"
#include "board/pwhash.h"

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

  char token[TOKEN_BUF];
  token_make(text, "b.ini", 5000, token);
  if (!token_valid(text, "b.ini", token, 4999) || token_valid(text, "b.ini", token, 5000)) abort();
  if (token_valid(text, "c.ini", token, 4999)) abort();
  if (strcmp(token, text) != 0 && token_valid("", "b.ini", text, 0)) abort(); // a token out of nothing
  unsigned long mem = 0;
  unsigned long passes = 0;
  if (pwhash_params(text, &mem, &passes) && !is_pwhash(text)) abort();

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
