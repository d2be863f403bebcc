// The post form decoder: the five posting fields URL-decoded and converted to Shift_JIS from
// the post's one code.
#include <cstring>
#include <ctime>

#include "base/helpers.h"
#include "input/forms.h"
#include "kanji/kconv.h"
#include "kanji/unicode.h"

const char *bbs_env_name;
const char *bbs_env_email;
const char *bbs_env_homepage;
const char *bbs_env_message;
const char *bbs_env_cookie;

namespace {

constexpr int FIELDS = 5;
constexpr int JUDGED = 4; // the fields before the cookie choice hold what was typed

struct post_field {
  const char *key; // with its "=", compared without regard to case
  int key_len;
  const char **target;
};

// Tried in this order at each position; no key is the start of another.
const post_field post_fields[FIELDS] = {
    {"name=", 5, &bbs_env_name},       {"email=", 6, &bbs_env_email},   {"homepage=", 9, &bbs_env_homepage},
    {"message=", 8, &bbs_env_message}, {"cookie=", 7, &bbs_env_cookie},
};

// The field whose key begins at r, or -1. The body ends in a NUL at len, where the
// comparison stops.
int key_at(const char *body, size_t r) {
  for (int f = 0; f < FIELDS; f++) {
    if (m_strncmpi(body + r, post_fields[f].key, post_fields[f].key_len) == 0) return f;
  }
  return -1;
}

char utf8_field[FORM_BUF]; // a field of a UTF-8 post as a Shift_JIS form would have sent it

constexpr char MARK_KEY[] = KANJI_MARK_FIELD "=";
constexpr int MARK_KEY_LEN = sizeof MARK_KEY - 1;

} // namespace

void decode_post_form() {
  end_with_two_nuls(ee_argv_pre, FORM_BUF);
  const size_t len = strlen(ee_argv_pre);

  // Where each field's decoded value starts in ee_argv_pre, or -1 while it is absent.
  long start[FIELDS];
  for (int f = 0; f < FIELDS; f++) {
    start[f] = -1;
    *post_fields[f].target = nullptr;
  }
  long mark = -1; // where the mark field's decoded value starts, or -1
  cookie[0] = '\0';

  // A key is looked for at every position, inside a value too, so a key ends the value before
  // it, and a field sent twice keeps its last value. Outside a value everything else is dropped.
  // The mark field's key counts only where a field begins, so that no text that bodies have
  // always held inside a value is cut by it.
  size_t r = 0;
  size_t w = 0; // never passes r: decoding happens in place
  bool in_value = false;
  bool field_begins = true;
  while (r < len) {
    const unsigned char c = body_byte(ee_argv_pre, len, r);
    const bool at_field_start = field_begins;
    field_begins = c == '&';
    if (c == '&') {
      if (in_value) ee_argv_pre[w++] = '\0';
      in_value = false;
      r++;
    } else if (at_field_start && m_strncmpi(ee_argv_pre + r, MARK_KEY, MARK_KEY_LEN) == 0) {
      r += MARK_KEY_LEN;
      ee_argv_pre[w++] = '\0';
      mark = static_cast<long>(w);
      in_value = true;
    } else if (c == '+') {
      if (in_value) ee_argv_pre[w++] = ' ';
      r++;
    } else if (c == '%') {
      const percent_escape e = read_percent_escape(ee_argv_pre, len, r);
      if (in_value) ee_argv_pre[w++] = static_cast<char>(e.byte);
      r += e.len;
    } else if (const int f = key_at(ee_argv_pre, r); f >= 0) {
      r += static_cast<size_t>(post_fields[f].key_len);
      ee_argv_pre[w++] = '\0';
      start[f] = static_cast<long>(w);
      in_value = true;
    } else {
      if (in_value) ee_argv_pre[w++] = static_cast<char>(c);
      r++;
    }
  }
  ee_argv_pre[w] = '\0';

  // The post's code, told by the mark or judged from all the typed fields at once, converts
  // every field, into ee_argv one after the other. JIS escapes are read under either code. The
  // body limit and the converter never writing more than it reads keep them all below the last
  // two bytes; should a field still not fit, it is stored empty. A field of a UTF-8 post
  // becomes first what a browser sends from the board's own Shift_JIS form, a character
  // reference for each character that Shift_JIS lacks, and is then converted as such a post
  // is. A reference takes no more bytes than the UTF-8 percent-escaped in the body; only a body
  // that carries UTF-8 unescaped can make fields too long to fit, and those are stored empty.
  const char *typed[JUDGED];
  for (int f = 0; f < JUDGED; f++) typed[f] = start[f] < 0 ? nullptr : ee_argv_pre + start[f];
  const int code = kanji_post_code(mark < 0 ? nullptr : ee_argv_pre + mark, typed, JUDGED);
  const char *incode = code == KANJI_EUC ? "euc" : "sjis";
  size_t p = 0;
  for (int f = 0; f < FIELDS; f++) {
    if (start[f] < 0) continue;
    const char *text = ee_argv_pre + start[f];
    const size_t room = p < FORM_BUF - 2 ? FORM_BUF - 2 - p : 0;
    if (room == 0) {
      *post_fields[f].target = ee_argv + FORM_BUF - 2;
      continue;
    }
    size_t length = strlen(text);
    if (code == KANJI_UTF8) {
      const int sjis = utf8_to_sjis(text, length, utf8_field, sizeof utf8_field);
      text = utf8_field;
      length = sjis < 0 ? 0 : static_cast<size_t>(sjis);
    }
    int k = kf_convert(incode, "sjis", text, length, ee_argv + p, room);
    if (k < 0 || static_cast<size_t>(k) > room) k = 0;
    *post_fields[f].target = ee_argv + p;
    p += static_cast<size_t>(k);
    ee_argv[p++] = '\0';
  }
  end_with_two_nuls(ee_argv, FORM_BUF);
}

void bbs_get_env_line() {
  fetch_body(ee_argv_pre);
  decode_post_form();
  build_cookie(time(nullptr));
}
