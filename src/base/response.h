// The response's header lines, the one place that writes them: the cookie, the type, and what a
// browser may keep of the response.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/helpers.h"

// Opaque validators of a response, built from the bytes and facts that its content depends on.
class etag_hash {
public:
  void add(const void *data, size_t n);
  void add_text(const char *text); // the text and its end, so that "ab","c" differs from "a","bc"
  void add_number(uint64_t v);
  uint64_t value() const { return h_; }

private:
  uint64_t h_ = FNV1A_BASIS;
};

// What the next response says of caching: the Cache-Control value (null: no such line) and the
// entity tag (a hash; none when not given). Set before the response's head is written.
void response_cache(const char *cache_control);
void response_etag(uint64_t tag);
void response_no_etag();

// True when the request's If-None-Match names the response's entity tag. The header is a list;
// weak tags and a "-gzip" suffix count too, since servers that compress a response change its
// tag that way and browsers send back what they were given.
bool response_not_modified_asked();

// The type of every page: all of them are Shift_JIS.
inline constexpr char HTML_TYPE[] = "text/html; charset=Shift_JIS";

// The source of the phone styles (base/fragments.h, phone_head) in a Content-Security-Policy:
// their SHA-256, so that a policy can allow them without allowing every inline style.
#define PHONE_STYLE_SOURCE "'sha256-HOiWkeMKHWqpWSm4Nzsi8v3V9Pur4m608nMdM58d3Rw='"

// The Set-Cookie line's value ("NAME=value; expires=...; path=/;"), which the browser is to keep
// or drop: kept, not copied, until the response's head is written. The line adds SameSite=Lax
// and HttpOnly (no page reads it by script), and Secure when secure: the request came over HTTPS.
void response_set_cookie(const char *value, bool secure);

// The answer is an administration page: no other site may frame it, post its forms elsewhere,
// or run anything in it.
void response_admin();

// The Content-Security-Policy of a board page that its owner chose (null: the default, which
// holds only what no owner's HTML can be broken by). Kept, not copied.
void response_policy(const char *policy);

// The header lines and the blank line: Set-Cookie when set, Content-type, the lines every answer
// carries (nosniff, the Referrer-Policy; for a page its Content-Security-Policy, and for an
// administration page X-Frame-Options), then Cache-Control and ETag when set.
void response_head(const char *content_type);

// "Status: 304 Not Modified" with the same Cache-Control and ETag, and no body.
void response_not_modified();

// Sets what the response says of caching (cache_control and the tag), and when the browser's
// copy is that very response, answers "304 Not Modified" and returns true: the page then writes
// nothing more.
bool response_unchanged(const char *cache_control, uint64_t tag);
