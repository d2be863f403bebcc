// The word search's reading of stored message lines: each rule as a row of words, the poster's
// name and text as posted, and whether the message is a hit; then the marks of the hits.
#include "pages/search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iconv_text.h"
#include "pages/message_line.h"
#include "pages/shown_text.h"

namespace {

std::string sj(const std::string &utf8) {
  Iconv to_sjis("CP932", "UTF-8");
  return to_sjis(utf8).value_or("?");
}

std::string stored_line(const std::string &name, const std::string &message) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  message_fields f{};
  f.name = name.c_str();
  f.email = "mail@example.com";
  f.homepage = "http://example.com/home";
  f.message = message.c_str();
  f.date_stamp = "27\x94N 1\x8C\x8E 1\x93\xFA";
  f.program_name = "bbs.cgi";
  f.remote_addr = "192.0.2.1";
  f.user_agent = "Agent";
  write_message_line(out, f);
  fclose(out);
  std::string line(buf, len);
  free(buf);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

std::string replace_marks(std::string s) {
  for (const char *mark : {"<MARK>", "</MARK>"})
    for (size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, strlen(mark));
  return s;
}

bool hit(const std::string &words, const std::string &name, const std::string &message) {
  if (take_search_words(words.data(), words.size()) != SEARCH_WORDS_OK) return false;
  return line_matches(stored_line(name, message).c_str());
}

struct row {
  const char *words; // UTF-8, as the reader types them
  const char *name;  // UTF-8, as posted
  const char *message;
  bool hit;
};

TEST(Search, FindsWordsAsAReaderReadsThem) {
  const std::vector<row> rows = {
      {"hello", "taro", "say Hello there", true}, // ASCII letters in either case
      {"HELLO", "taro", "say hello there", true},
      {"hello world", "taro", "world, hello", true}, // every word, in any order
      {"hello moon", "taro", "hello world", false},
      {"taro hello", "taro", "hello", true}, // a word in the name, another in the text
      {"a", "x", "ア", false},               // 83 41: the second byte is "A"
      {"A", "x", "ア", false},
      {"@", "x", "全　角", false}, // 81 40: the ideographic space's second byte is "@"
      {"\\", "x", "ソ", false},    // 83 5C
      {"ア", "x", "アイ", true},
      {"カタカナ", "x", "ｶﾀｶﾅ", true}, // half-width and full-width katakana alike
      {"ｶﾀｶﾅ", "x", "カタカナ", true},
      {"ガ", "x", "ｶﾞｲﾄﾞ", true}, // the voiced mark joins its kana
      {"ｶﾞ", "x", "ガイド", true},
      {"カ", "x", "ガ", false},
      {"パ", "x", "ﾊﾟﾝ", true},
      {"abc", "x", "ＡＢＣ", true}, // full-width letters and digits as ASCII
      {"ＡＢＣ", "x", "abc", true},
      {"123", "x", "１２３", true},
      {"あ", "x", "&#12354;", true},               // a reference reads as its character
      {"&#128512;", "x", "smile &#128512;", true}, // a character Shift_JIS lacks, as browsers send it
      {"&#128512;", "x", "smile &#128513;", false},
      {"<b>", "x", "tag <b> as text", true}, // stored as &lt;b&gt;, read as typed
      {"lt", "x", "a < b", false},           // never the entity's name
      {"amp", "x", "you & me", false},
      {"td", "x", "plain", false},          // never inside a tag
      {"ffffff", "x", "plain", false},      // nor an attribute's value
      {"example", "x", "plain", false},     // the address and home page are not searched
      {"agent", "x", "plain", false},       // nor the origin
      {"linetwo", "x", "line\ntwo", false}, // a line break parts the words of the text
      {"two", "x", "line\ntwo", true},
  };
  for (const row &r : rows) {
    EXPECT_EQ(hit(sj(r.words), sj(r.name), sj(r.message)), r.hit) << r.words << " in " << r.name << " / " << r.message;
  }
}

TEST(Search, BadWordsAreToldApart) {
  const std::string long_word(SEARCH_WORD_MAX + 1, 'x');
  const struct {
    std::string words;
    search_words_verdict verdict;
  } rows[] = {
      {"", SEARCH_WORDS_EMPTY},
      {sj("　 　"), SEARCH_WORDS_EMPTY},
      {"a b c d e f g h", SEARCH_WORDS_OK},
      {"a b c d e f g h i", SEARCH_WORDS_TOO_MANY},
      {std::string(SEARCH_WORD_MAX, 'x'), SEARCH_WORDS_OK},
      {long_word, SEARCH_WORDS_TOO_LONG},
  };
  for (const auto &r : rows) EXPECT_EQ(take_search_words(r.words.data(), r.words.size()), r.verdict) << r.words;
}

// ---- the look at a line's bytes before it is read: it never passes over a line that is a hit --

// A stored line whose text is the given bytes exactly as stored (markup, entities, references).
std::string line_with_text(const std::string &stored) {
  std::string line = stored_line("x", "QQQQ");
  return line.replace(line.find("QQQQ"), 4, stored);
}

// Whether the bytes ahead of the reading let the line through, after the reading said hit.
struct look {
  bool hit;
  bool let_through;
};
look looked(const std::string &words, const std::string &line) {
  EXPECT_EQ(take_search_words(words.data(), words.size()), SEARCH_WORDS_OK) << words;
  return {line_matches(line.c_str()), line_may_match(line.data(), line.size())};
}

TEST(Search, TheLookAtTheBytesLetsEveryHitThrough) {
  const struct {
    const char *words;  // UTF-8
    const char *stored; // the text as stored, UTF-8 but for \x bytes, which are Shift_JIS
  } rows[] = {
      {"abc", "ABC"},               // the other case
      {"abc", "ＡＢＣ"},            // full-width capitals
      {"abc", "ａｂｃ"},            // full-width small letters
      {"abc", "aＢc"},              // a word in mixed forms
      {"ＡＢＣ", "abc"},            // the word typed full-width
      {"123", "１２３"},            // full-width digits
      {"カタカナ", "ｶﾀｶﾅ"},         // half-width katakana
      {"ガイド", "ｶﾞｲﾄﾞ"},          // with their voiced marks
      {"パン", "ﾊﾟﾝ"},              // and semi-voiced
      {"ヴ", "ｳﾞ"},                 // the one voiced vowel
      {"ー。「」、・", "ｰ｡｢｣､･"},   // the half-width signs
      {"ｶﾞｲﾄﾞ", "ガイド"},          // the word typed half-width
      {"あ", "&#12354;"},           // a reference to a kana
      {"カ", "&#12459;"},           // to a katakana
      {"カ", "&#65398;"},           // to a half-width katakana
      {"a", "&#65;"},               // to an ASCII letter
      {"a", "&#65345;"},            // to a full-width letter
      {"&#128512;", "&#128512;"},   // a character Shift_JIS lacks
      {"x&#128512;", "x&#128512;"}, // after a letter
      {"<b>", "&lt;b&gt;"},         // the entities a stored line holds
      {"\"q\"", "&quot;q&quot;"},   //
      {"a&b", "a&amp;b"},           //
      {"a>b", "a>b"},               // a ">" stored as itself
      {"\xFD", "\xFD"},             // a byte FD-FF
      {"\x80", "\x80"},             // a byte that is no character's start
      {"ab cd", "CD <B>AB</B>"},    // every word, a tag between
      {"テスト", "テ<B>ス</B>ト"},  // a tag inside the word
  };
  for (const auto &r : rows) {
    const look l = looked(sj(r.words), line_with_text(sj(r.stored)));
    EXPECT_TRUE(l.hit) << r.words << " in " << r.stored;
    EXPECT_TRUE(l.let_through) << r.words << " in " << r.stored;
  }
  // And it does pass over lines: none of a character's forms and no reference (an ASCII letter
  // or digit is in every line's markup, a kana or kanji is not).
  const struct {
    const char *words;
    const char *stored;
  } misses[] = {{"テスト", "テス"}, {"ガ", "ｶ"}, {"テスト 漢字", "テスト"}, {"ｶﾀｶﾅ", "カタカ"}};
  for (const auto &r : misses) {
    const look l = looked(sj(r.words), line_with_text(sj(r.stored)));
    EXPECT_FALSE(l.let_through) << r.words << " in " << r.stored;
    EXPECT_TRUE(looked(sj(r.words), line_with_text(sj(r.stored) + "&#12354;")).let_through) << r.words;
  }
}

// Every string of bytes that the reading takes as one piece (a byte, a lead byte or half-width
// katakana with the byte after it, an entity) read as one character: searched for as a word,
// alone and after and before another character, the line that holds it is let through.
TEST(Search, TheLookAtTheBytesLetsThroughEveryOneCharacterPiece) {
  std::vector<std::string> pieces = {"&amp;", "&lt;", "&gt;", "&quot;"};
  for (int a = 1; a < 256; a++) {
    if (a == '\n' || a == '\r') continue;
    pieces.emplace_back(1, static_cast<char>(a));
    const bool takes_two = (a >= 0x81 && a <= 0x9F) || (a >= 0xA1 && a <= 0xFC);
    for (int b = 1; takes_two && b < 256; b++)
      if (b != '\n' && b != '\r') pieces.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  static shown_text read;
  static shown_text word;
  for (const std::string &piece : pieces) {
    make_shown(read, piece.data(), piece.size(), STORED_FOR_SEARCH);
    if (read.len == 0 || shown_char_len(read, 0) != read.len) continue;
    const std::string c(read.text, read.len);
    // The character typed as a word: as it reads, or as the piece itself (a byte FD-FF).
    std::string typed;
    for (const std::string &t : {c, piece}) {
      make_shown(word, t.data(), t.size(), WORDS_FOR_SEARCH);
      if (typed.empty() && std::string(word.text, word.len) == c) typed = t;
    }
    if (typed.empty() || take_search_words(typed.data(), typed.size()) != SEARCH_WORDS_OK) continue;
    for (const std::string &around : {std::string(), std::string("z")}) {
      const std::string line = line_with_text(around + piece + around);
      const std::string words = around + typed;
      if (take_search_words(words.data(), words.size()) != SEARCH_WORDS_OK || !line_matches(line.c_str())) continue;
      EXPECT_TRUE(line_may_match(line.data(), line.size())) << "piece " << piece << " word " << words;
    }
  }
}

std::string marked(const std::string &words, const std::string &name, const std::string &message) {
  const std::string w = sj(words);
  take_search_words(w.data(), w.size());
  const std::string line = stored_line(sj(name), sj(message));
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  write_marked_line(out, line.c_str());
  fclose(out);
  std::string text(buf, len);
  free(buf);
  return text;
}

TEST(Search, HitsAreMarkedOutsideTags) {
  const std::string body = "BGCOLOR=\"#FFFFFF\"><TR><TD>";
  EXPECT_NE(marked("hello", "x", "say Hello").find(body + "say <MARK>Hello</MARK><BR>"), std::string::npos);
  // Across a line break the mark closes before the tag and opens after it.
  EXPECT_NE(marked("ab", "x", "a\nb ab").find(body + "a<BR>b <MARK>ab</MARK>"), std::string::npos);
  // An entity is marked whole, a half-width kana with its mark whole.
  EXPECT_NE(marked("<", "x", "a<b").find(body + "a<MARK>&lt;</MARK>b"), std::string::npos);
  EXPECT_NE(marked("ガ", "x", "ｶﾞ").find(body + "<MARK>" + sj("ｶﾞ") + "</MARK>"), std::string::npos);
  // A link's address is never marked, its text is.
  const std::string link = marked("example", "x", "see http://example.com/");
  EXPECT_NE(link.find("HREF=\"http://example.com/\""), std::string::npos);
  EXPECT_NE(link.find(">http://<MARK>example</MARK>.com/</A>"), std::string::npos);
  // The name is marked too; the rest of the line is as stored.
  const std::string name = marked("taro", "Taro", "hi");
  EXPECT_NE(name.find("<FONT SIZE=\"+1\"><MARK>Taro</MARK>"), std::string::npos);
  EXPECT_EQ(replace_marks(name), stored_line("Taro", "hi"));
}

} // namespace
