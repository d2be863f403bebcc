// The administration's secrets as a test sees them: the stored password hash of a board file,
// and the delete token that a message list page carries, made here with libsodium the way the
// program makes it, so that a test can make tokens the program never showed (expired ones, ones
// for another board) and check the ones it shows.
#pragma once

#include <sodium.h>

#include <cctype>
#include <ctime>
#include <string>

// A delete token: the expiry in decimal, "x", and the HMAC-SHA-256 in small hexadecimal letters,
// keyed by the board's whole stored value over the board file's name, a NUL byte and the digits.
inline std::string admin_token(const std::string &stored, const std::string &board_file, long long expiry) {
  if (sodium_init() < 0) return "sodium_init failed";
  const std::string digits = std::to_string(expiry);
  crypto_auth_hmacsha256_state st;
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char *>(stored.data()), stored.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char *>(board_file.c_str()),
                                board_file.size() + 1);
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char *>(digits.data()), digits.size());
  crypto_auth_hmacsha256_final(&st, mac);
  char hex[2 * sizeof mac + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return digits + "x" + hex;
}

// A token that works for the next hour.
inline std::string fresh_token(const std::string &stored, const std::string &board_file = "vovadovu.ini") {
  return admin_token(stored, board_file, static_cast<long long>(time(nullptr)) + 3600);
}

// How long a list page's delete forms work.
constexpr long long TOKEN_SECONDS = 2 * 60 * 60;

// Whether the text is an Argon2id hash string, and whether it takes the password.
inline bool is_argon2id(const std::string &value) { return value.rfind("$argon2id$v=19$m=", 0) == 0; }
inline bool hash_takes(const std::string &hash, const std::string &password) {
  return sodium_init() >= 0 && crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// A hash of the password at the least cost, as a test build would store it.
inline std::string cheap_hash(const std::string &password) {
  char out[crypto_pwhash_STRBYTES];
  if (sodium_init() < 0 || crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                                             crypto_pwhash_MEMLIMIT_MIN) != 0)
    return "hash failed";
  return out;
}

// The value of the last password line of a board's text (its lines ended by LF or CR LF; an LF
// right after a Shift_JIS lead byte ends none).
inline std::string stored_in(const std::string &board) {
  const auto lead = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x81 && u <= 0x9F) || (u >= 0xE0 && u <= 0xFC);
  };
  std::string value;
  size_t from = 0;
  while (from <= board.size()) {
    size_t end = board.find('\n', from);
    while (end != std::string::npos && end > from && lead(board[end - 1])) end = board.find('\n', end + 1);
    if (end == std::string::npos) end = board.size();
    std::string line = board.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string key = line.substr(0, 9);
    for (auto &c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (key == "password=") value = line.substr(9);
    from = end + 1;
  }
  return value;
}
