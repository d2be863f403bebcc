// The response's header lines, the one place that writes them: the cookie, the type, and what a
// browser may keep of the response.
#include "base/response.h"

#include "base/request.h"

#include <cstdio>
#include <cstring>

namespace {

// Every page but the administration pages. Board pages carry their owners' HTML (bodytitle,
// bodyoption), which loads pictures, counters and scripts from other hosts, and old home pages
// show boards in their frames: so nothing that could stop one of them, only plugins and a base
// address elsewhere.
constexpr char PAGE_POLICY[] = "object-src 'none'; base-uri 'self'";

// The administration pages hold no script and no outside resource: only their own pictures and
// the phone styles, their forms posting back to the program, framed by no one.
constexpr char ADMIN_POLICY[] = "default-src 'none'; img-src 'self'; style-src " PHONE_STYLE_SOURCE
                                "; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

void cache_lines() {
  if (req.cache_control != nullptr) fprintf(req.out, "Cache-Control: %s\n", req.cache_control);
  if (req.etag_set) fprintf(req.out, "ETag: \"%016llx\"\n", static_cast<unsigned long long>(req.etag));
}

// Whether one entity tag of an If-None-Match list, its opaque part from p for n bytes, is ours.
bool is_our_tag(const char *p, size_t n) {
  char ours[17];
  snprintf(ours, sizeof ours, "%016llx", static_cast<unsigned long long>(req.etag));
  static const char gzip[] = "-gzip";
  constexpr size_t GZIP_LEN = sizeof gzip - 1;
  if (n == 16 + GZIP_LEN && memcmp(p + 16, gzip, GZIP_LEN) == 0) n = 16;
  return n == 16 && memcmp(p, ours, 16) == 0;
}

} // namespace

// FNV-1a: a validator needs to change with its input, not to resist anyone.
void etag_hash::add(const void *data, size_t n) { h_ = fnv1a(h_, data, n); }

void etag_hash::add_text(const char *text) {
  if (text == nullptr) {
    add_number(0);
    return;
  }
  const size_t n = strlen(text);
  add_number(n + 1);
  add(text, n);
}

void etag_hash::add_number(uint64_t v) {
  unsigned char b[8];
  for (unsigned char &c : b) {
    c = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
  add(b, sizeof b);
}

void response_set_cookie(const char *value, bool secure) {
  req.set_cookie = value;
  req.cookie_secure = secure;
}

void response_admin() { req.admin_answer = true; }

void response_policy(const char *policy) { req.page_policy = policy; }

void response_cache(const char *cache_control) { req.cache_control = cache_control; }

void response_etag(uint64_t tag) {
  req.etag = tag;
  req.etag_set = true;
}

void response_no_etag() { req.etag_set = false; }

bool response_not_modified_asked() {
  const char *p = req.http_if_none_match;
  if (p == nullptr || !req.etag_set) return false;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == ',') p++;
    if (*p == '\0') return false;
    if (p[0] == 'W' && p[1] == '/') p += 2;
    if (*p != '"') {
      // Not an entity tag ("*" among them, which is not ours to judge): pass over it.
      while (*p != '\0' && *p != ',') p++;
      continue;
    }
    const char *start = ++p;
    while (*p != '\0' && *p != '"') p++;
    if (*p != '"') return false; // a tag cut short
    if (is_our_tag(start, static_cast<size_t>(p - start))) return true;
    p++;
  }
}

void response_head(const char *content_type) {
  if (req.set_cookie != nullptr) {
    fprintf(req.out, "Set-Cookie: %s SameSite=Lax; HttpOnly;%s\n", req.set_cookie, req.cookie_secure ? " Secure;" : "");
  }
  fprintf(req.out, "Content-type: %s\n", content_type);
  fputs("X-Content-Type-Options: nosniff\nReferrer-Policy: strict-origin-when-cross-origin\n", req.out);
  if (req.admin_answer) {
    fputs("Content-Security-Policy: ", req.out);
    fputs(ADMIN_POLICY, req.out);
    fputs("\nX-Frame-Options: DENY\n", req.out);
  } else if (strcmp(content_type, HTML_TYPE) == 0) {
    fputs("Content-Security-Policy: ", req.out);
    // An owner's policy comes from one board line; a control byte would end the header line.
    const char *policy = req.page_policy != nullptr ? req.page_policy : PAGE_POLICY;
    for (const char *p = policy; *p != '\0'; p++) {
      if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F) putc(*p, req.out);
    }
    putc('\n', req.out);
  }
  cache_lines();
  putc('\n', req.out);
}

void response_not_modified() {
  fputs("Status: 304 Not Modified\n", req.out);
  cache_lines();
  putc('\n', req.out);
}

bool response_unchanged(const char *cache_control, uint64_t tag) {
  response_cache(cache_control);
  response_etag(tag);
  if (!response_not_modified_asked()) return false;
  response_not_modified();
  return true;
}
