// The queries of the pages that "=" URLs name: the one parser of key=value pairs.
#include "input/query.h"

#include <cstring>

#include "base/helpers.h"

namespace {

// The byte that the value's text at p stands for, and how many bytes of text it takes: "%" and
// two hex digits, "+" as a space, any other byte as itself. A "%" without two hex digits after
// it is itself, as the word decoder reads it.
unsigned char decoded_at(const char *p, const char *end, size_t *taken) {
  const auto c = static_cast<unsigned char>(*p);
  *taken = 1;
  if (c == '+') return ' ';
  if (c == '%' && end - p >= 3) {
    const int hi = hex_digit(static_cast<unsigned char>(p[1]));
    const int lo = hex_digit(static_cast<unsigned char>(p[2]));
    if (hi >= 0 && lo >= 0) {
      *taken = 3;
      return static_cast<unsigned char>(hi * 16 + lo);
    }
  }
  return c;
}

} // namespace

query_found query_value(const char *query, const char *key, char *buf, size_t size) {
  if (query == nullptr || size == 0) return QUERY_ABSENT;
  const size_t key_len = strlen(key);
  for (const char *pair = query;;) {
    const char *end = strchr(pair, '&');
    if (end == nullptr) end = pair + strlen(pair);
    const char *eq = static_cast<const char *>(memchr(pair, '=', static_cast<size_t>(end - pair)));
    const char *name_end = eq != nullptr ? eq : end;
    if (static_cast<size_t>(name_end - pair) == key_len && memcmp(pair, key, key_len) == 0) {
      size_t n = 0;
      for (const char *p = eq != nullptr ? eq + 1 : end; p < end;) {
        size_t taken = 0;
        const unsigned char c = decoded_at(p, end, &taken);
        if (c == '\0') return QUERY_BAD;
        if (n + 1 >= size) {
          buf[n] = '\0';
          return QUERY_LONG;
        }
        buf[n++] = static_cast<char>(c);
        p += taken;
      }
      buf[n] = '\0';
      return QUERY_FOUND;
    }
    if (*end == '\0') return QUERY_ABSENT;
    pair = end + 1;
  }
}
