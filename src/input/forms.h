// Form and cookie input: the body fetch, the two form decoders and the remembered-author cookie
// built from a post (input/cookie_field.h reads it back).
#pragma once

#include <cstddef>
#include <ctime>

constexpr size_t FORM_BUF = 65536; // ee_argv and ee_argv_pre; the last two bytes are always NUL
constexpr int BODY_MAX = 65533;    // longest body that is read
constexpr int E_ARGV_SLOTS = 1024; // e_argv; at most E_ARGC_MAX entries are filled
constexpr int E_ARGC_MAX = 1022;
constexpr size_t COOKIE_BUF = 5000;

// The posting form's hidden field whose known text tells the code of the post (never stored).
#define KANJI_MARK_FIELD "kanji"

extern char ee_argv[FORM_BUF];     // decoded admin form, or the converted post fields
extern char ee_argv_pre[FORM_BUF]; // the post body being decoded
extern char *e_argv[E_ARGV_SLOTS]; // admin form values by position; entry 0 is always empty
extern int e_argc;                 // number of entries in e_argv, 1 to E_ARGC_MAX

extern const char *bbs_env_name; // posted fields, Shift_JIS, or null when absent
extern const char *bbs_env_email;
extern const char *bbs_env_homepage;
extern const char *bbs_env_message;
extern const char *bbs_env_cookie;
extern char cookie[COOKIE_BUF]; // the cookie value built from a post, or empty

// Fills buf (FORM_BUF bytes) with the request body, or QUERY_STRING, or the empty text.
void fetch_body(char *buf);

// Reads and throws away a body that the request's mode does not use (bounded).
void discard_unused_body();

// Decodes an administration form into e_argv and e_argc.
void get_env_line();

// The splitting half of get_env_line: splits ee_argv as it stands (the fuzz target's entry).
void split_admin_form();

// Decodes a post form into the bbs_env_ fields and builds the cookie value.
void bbs_get_env_line();

// The decoding half of bbs_get_env_line: decodes ee_argv_pre as it stands into the bbs_env_
// fields and empties cookie; builds no cookie (the fuzz target's entry).
void decode_post_form();

// Builds the cookie value from the bbs_env_ name, e-mail and home page, expiring 120 days after
// now in the server's local time; leaves cookie empty when a field is absent or they are too long.
void build_cookie(time_t now);
