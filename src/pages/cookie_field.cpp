// Reading the remembered author back from the request's cookie.
#include "pages/cookie_field.h"

#include <cstring>

#include "request/helpers.h"
#include "request/html.h"

const char *cookie_field(const char *cookie_text, const char *tag) {
  if (cookie_text == nullptr) return nullptr;
  const char *start = strstr(cookie_text, "vovadovu=");
  if (start == nullptr) return nullptr;
  // The tag is looked for up to the end of the whole header, not only of this cookie.
  const char *at = strstr(start, tag);
  return at != nullptr ? at + strlen(tag) : nullptr;
}

void write_cookie_field(FILE *out, const char *encoded) {
  for (const char *p = encoded; *p != '\0' && *p != '+' && *p != ';' && *p != ' ';) {
    if (*p == '%') {
      if (p[1] == '\0' || p[2] == '\0') return; // an escape cut short by the end of the text
      html_char(out, hstochar(p + 1));
      p += 3;
    } else {
      html_char(out, static_cast<unsigned char>(*p));
      p++;
    }
  }
}
