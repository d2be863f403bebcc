// The response's header lines, the one place that writes them: the cookie, the type, and what a
// browser may keep of the response.
#include "base/response.h"

#include "base/request.h"

#include <cstdio>
#include <cstring>

namespace {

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

void response_set_cookie(const char *value) { req.set_cookie = value; }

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
  if (req.set_cookie != nullptr) fprintf(req.out, "Set-Cookie: %s\n", req.set_cookie);
  fprintf(req.out, "Content-type: %s\n", content_type);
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
