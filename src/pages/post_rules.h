// The owner's defences of a public board: whether a post passes the rules that the board's
// settings turn on, judged on the post as the board would show it.
#pragma once

#include <ctime>
#include <functional>

// What the message line records as the poster's origin, at most this many bytes of it.
constexpr size_t ORIGIN_MAX = 512;

// The poster's host, address or browser name as the server gives it, at most ORIGIN_MAX bytes of
// it, copied into buf; null when the server gives none. A browser name of many kilobytes,
// escaped into every message line, would otherwise fill a board in a few posts.
using origin_buf = char[ORIGIN_MAX + 1];
const char *bounded_origin(const char *value, origin_buf &buf);

// The rule that refuses a post: its setting's key (for the log) and the reason shown.
struct post_rule {
  const char *key;
  const char *reason;
};

// What a message line of the poster's, posted at time t, records as its origin (for interval; may
// be empty): the same at any time, but for the day's ID on a board with origin=id.
using origin_at = std::function<const char *(time_t t)>;

// The first rule that the posted fields (bbs_env_*) break, or null when the post may be stored.
// count lines of the board are loaded and split, its settings read; now is the post's time.
const post_rule *broken_rule(int count, time_t now, const origin_at &origin);

// The origin as a message line records it: the ID of the day when there is one, else REMOTE_HOST
// escaped, else REMOTE_ADDR, at most ORIGIN_MAX bytes of the server's value; written into buf of
// at least ORIGIN_BUF bytes.
constexpr size_t ORIGIN_BUF = ORIGIN_MAX * 6 + 1;
void recorded_origin(const char *remote_host, const char *remote_addr, const char *origin_id, char *buf, size_t size);
