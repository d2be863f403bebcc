// The posters' IDs of the day, which a board with origin=id shows instead of their addresses: the
// same for one origin on one board all through one day of the board's dates (Japan time), another
// on the next day and on any other board, and none of them leads back to the address.
//
// An ID is the first ORIGIN_ID_BYTES of an HMAC-SHA256 of the day and the origin (its origin_key,
// board/origin.h: an IPv4 address, or an IPv6 address by its /64, so that the privacy addresses
// that a poster's system changes through keep one ID), written in URL-safe base64 without
// padding: ORIGIN_ID_LEN characters of A-Z, a-z, 0-9, '-' and '_', none of which HTML or
// Shift_JIS reads as anything but itself. Its key is the board's own, an HMAC-SHA256 of the
// board's file name under the site's secret in the limits file (board/limits.h), which nothing
// the program or bbsctl writes ever shows. HMAC-SHA256 is the MAC of the delete tokens too
// (board/pwhash.h): one construction for the program's MACs, with known test vectors.
#pragma once

#include <cstddef>

constexpr size_t ORIGIN_ID_BYTES = 6;                     // 48 bits of the MAC
constexpr size_t ORIGIN_ID_LEN = ORIGIN_ID_BYTES / 3 * 4; // their base64
constexpr size_t ORIGIN_ID_BUF = ORIGIN_ID_LEN + 1;

struct origin_id_key {
  unsigned char bytes[32]; // an HMAC-SHA256 key
};

// The key of the IDs of the board at path, into key; false when the site has no secret to be had
// (a directory rewritten in place without its limits file): then no ID can be made.
bool origin_id_key_of(const char *path, origin_id_key *key);

// The ID of the origin (as request_origin gives it) on the day, counted in days from 1 January
// 1970 in Japan time (japan_day), into id.
void origin_id(const origin_id_key &key, long long day, const char *origin, char id[ORIGIN_ID_BUF]);

// Forgets a key: it is never left in memory for a later request to find.
void origin_id_forget(origin_id_key *key);
