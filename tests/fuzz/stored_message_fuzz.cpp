// Fuzz target for reading a stored message line back (pages/stored_message.h): whatever bytes a
// board file holds, the reader stays inside the line, and the text it shows is UTF-8 that an XML
// document or a JSON string can hold.
//
// Input: the bytes of one line (a board may hold anything, written by hand).
//
// Every field read is a part of the line, in the line's order; the text shown of the whole line
// and of each field is strict UTF-8 with no control character but TAB, LF and CR.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kanji/unicode.h"
#include "pages/stored_message.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void check_text(std::string_view html) {
  std::string text;
  append_shown_text(text, html);
  check(utf8_strict(reinterpret_cast<const unsigned char *>(text.data()), text.size(), false));
  for (const char c : text) check(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string line(reinterpret_cast<const char *>(data), size);
  check_text(line);
  stored_message m;
  if (!read_stored_message(line, m)) return 0;
  const char *at = line.data();
  for (const std::string_view field : {m.date, m.name, m.email, m.homepage, m.body, m.origin}) {
    if (field.empty()) continue;
    check(field.data() >= at && field.data() + field.size() <= line.data() + line.size());
    at = field.data() + field.size();
    check_text(field);
  }
  return 0;
}
