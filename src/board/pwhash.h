// The administrator password's hash and the delete forms' tokens, both from libsodium.
//
// A board keeps its password as an Argon2id hash string (salted, and costly to compute), so
// that neither the board file, nor a backup of it, nor any page gives the password back. The
// message list's delete forms carry a token instead of anything derived from the password: an
// expiry time and an HMAC keyed by the board's stored hash. A new password is a new hash with a
// new salt, so it ends every token made before it.
#pragma once

#include <cstddef>

// Argon2id at this cost: 32 MiB and one pass, about 35-50 ms for one check here.
constexpr unsigned long long PWHASH_OPSLIMIT_PRODUCTION = 1;
constexpr size_t PWHASH_MEMLIMIT_PRODUCTION = 32u << 20;

// The cost that this build hashes new passwords at: the production cost, or the least that
// libsodium allows in a build made for the tests (chosen when the program is built).
extern const unsigned long long pwhash_opslimit;
extern const size_t pwhash_memlimit;

constexpr size_t PWHASH_BUF = 128; // a hash string and its NUL (crypto_pwhash_STRBYTES)

// True when the stored value is a hash string (it begins "$argon2"), not an old digest.
bool is_pwhash(const char *stored);

// The memory (in KiB) and the passes that a hash string asks for; false when it names none.
bool pwhash_params(const char *stored, unsigned long *mem_kib, unsigned long *passes);

// Hashes the password at this build's cost into out (PWHASH_BUF bytes); false when that fails
// (no memory, no random numbers). The working memory is given back before it returns.
bool pwhash_make(const char *password, char *out);

enum pwhash_result {
  PWHASH_MATCH,
  PWHASH_MISMATCH,
  PWHASH_ERROR, // the check could not be made (no memory): it may work another time
};

// Checks the password against a stored hash string, in about the time that hash's cost takes. A
// malformed hash, or one that asks for far more than this program would make, takes nothing.
pwhash_result pwhash_verify(const char *stored, const char *password);

constexpr long long TOKEN_LIFETIME = 2 * 60 * 60;        // seconds a message list's delete forms work
constexpr size_t TOKEN_MAC_HEX = 64;                     // the MAC's 32 bytes in hexadecimal
constexpr size_t TOKEN_BUF = 24 + 1 + TOKEN_MAC_HEX + 1; // the expiry, "x", the MAC

// A delete token: the expiry in decimal (seconds since the epoch), "x", and the HMAC-SHA-256 in
// small hexadecimal letters, keyed by the board's stored value (all of it) over the board's
// file name, a NUL byte and the expiry's decimal digits. Letters and digits only, so that a
// form sends it back as it is. out holds TOKEN_BUF bytes.
void token_make(const char *stored, const char *board, long long expiry, char *out);

// True when token is a token for this stored value and board that has not expired at now; the
// MAC is compared in constant time.
bool token_valid(const char *stored, const char *board, const char *token, long long now);
