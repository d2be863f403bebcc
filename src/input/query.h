// The queries of the pages that "=" URLs name: key=value pairs joined by "&", each value
// percent-decoded, "+" read as a space (what a browser's GET form sends). A query without "="
// is the command-line words of entry/dispatch.cpp instead, and never comes here.
#pragma once

#include <cstddef>

// What query_value found of a key.
enum query_found {
  QUERY_ABSENT, // no pair has the key
  QUERY_FOUND,  // the value, decoded, is in the buffer
  QUERY_BAD,    // the value holds a NUL byte (an escaped "%00"), which no page takes
  QUERY_LONG,   // the value does not fit the buffer (which then holds as much as fits)
};

// The value of the first pair whose key is key (compared byte for byte, as written: keys are
// ASCII names of this program's own), percent-decoded into buf of size bytes and ended by a NUL.
// A pair without "=" has the empty value.
query_found query_value(const char *query, const char *key, char *buf, size_t size);
