// The one place that writes outside text into pages and board files: every escape lives here.
#include "request/html.h"

#include <cstring>

void html_raw(FILE *out, const char *text) { fputs(text, out); }

void html_char(FILE *out, unsigned char c) {
  switch (c) {
  case '"': fputs("&quot;", out); break;
  case '&': fputs("&amp;", out); break;
  case '<': fputs("&lt;", out); break;
  case '>': fputs("&gt;", out); break;
  default: putc(c, out); break;
  }
}

void html_attr(FILE *out, const char *text) {
  for (const char *p = text; *p != '\0'; p++) html_char(out, static_cast<unsigned char>(*p));
}

void html_field(FILE *out, const char *text) {
  for (const char *p = text; *p != '\0'; p++) {
    if (*p == '\r' || *p == '\n') {
      fputs("<BR>", out);
      // CR LF and LF CR are one break; CR CR and LF LF are two.
      if ((p[1] == '\r' || p[1] == '\n') && p[1] != p[0]) p++;
      continue;
    }
    html_char(out, static_cast<unsigned char>(*p));
  }
}

void url_word(FILE *out, const char *text, size_t n) {
  static const char hex[] = "0123456789ABCDEF";
  for (size_t k = 0; k < n; k++) {
    const auto c = static_cast<unsigned char>(text[k]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      putc(c, out);
    } else {
      putc('%', out);
      putc(hex[c >> 4], out);
      putc(hex[c & 15], out);
    }
  }
}
