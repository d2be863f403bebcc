// The password digest: 64 ASCII letters and digits for any non-empty text.
#pragma once

constexpr int DIGEST_LEN = 64;
constexpr int DIGEST_BUF = DIGEST_LEN + 1;

// Writes the digest of the NUL-terminated text s into result (at least DIGEST_BUF bytes) and
// returns result; the empty text gives the empty digest.
char *encode64(const char *s, char *result);
