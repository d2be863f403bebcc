// Japanese code detection and conversion to Shift_JIS, in memory, with no dynamic memory.
#pragma once

#include <cstddef>

// Converts length bytes of data from incode ("euc", "sjis" or "auto") to outcode ("sjis"; "euc"
// and "jis" write nothing) into out, at most capacity bytes. Line breaks become single LFs.
// Returns the number of bytes written, or -1 when the output did not fit. Writes no NUL.
// A code that is none of these names, or a null pointer, keeps the setting that the previous
// call of the same request left; a new request starts from "auto" and "sjis".
int kf_convert(const char *incode, const char *outcode, const char *data, size_t length, char *out, size_t capacity);

// 1 when the two bytes form one Shift_JIS double-byte character, else 0.
int isHitotsunoKanji(int first, int second);

// The verdict on a sample by byte scores alone: 0 unknown, 1 Shift_JIS, 2 EUC-JP. The guess
// falls back on it for a sample that reads whole in neither code (UTF-8, stray bytes, a field
// cut short); the accuracy bench sets it beside the whole guess, as the guess once was.
int kanji_byte_scores(const unsigned char *sample, size_t n);

// The codes of a post as a whole.
constexpr int KANJI_UNKNOWN = 0;
constexpr int KANJI_SJIS = 1;
constexpr int KANJI_EUC = 2;
constexpr int KANJI_JIS = 3;
constexpr int KANJI_UTF8 = 4;

// The code of a post. The posting form's mark field carries a known text (KANJI_MARK), which
// the browser encodes in the code of all the form's fields: mark is its decoded value (null when
// the post has none), and its bytes tell Shift_JIS, EUC-JP, JIS or UTF-8. A post without a
// mark that tells one is judged once from all its fields together (null ones are passed over):
// each from its first byte of 0x80 or above, one after another, within the sample that one
// conversion judges. Strict UTF-8 (no overlong form, surrogate or sequence cut short) is
// UTF-8 unless the text also reads whole as Shift_JIS or EUC-JP and that reading is the
// likelier Japanese. Gives KANJI_SJIS, KANJI_EUC, KANJI_JIS, KANJI_UTF8, or KANJI_UNKNOWN
// when nothing tells (the text then passes as Shift_JIS does).
int kanji_post_code(const char *mark, const char *const *fields, int count);
