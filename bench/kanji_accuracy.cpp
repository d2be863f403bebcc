// The accuracy harness of the post's code (bench/kanji_accuracy.sh), built once from the
// program's sources and once from the sources it is compared with. Reads the corpus of
// bench/kanji_accuracy.py on standard input ("text<TAB>line", "half<TAB>line" or
// "native<TAB>line", UTF-8), makes each line into CP932, EUC-JP and ISO-2022-JP with iconv (the
// half-width lines into CP932 only), skipping a line that a code cannot hold or that is not
// 1-500 bytes long, sends it through the posting form's decoder in three posts and writes one
// result line for each line and code (UTF-8 too, every line and half-width line, as a form on a
// UTF-8 page sends it):
//   index family bucket ascii-only alone-ok message-ok mark-ok
// alone: the line is the post's only field (the message); message: the line is the name, and
// the message is another corpus line of 31-100 bytes in the same code; mark: the line is the
// message of a post that carries the form's mark field in the same code. ok means that the
// post's fields arrive as the explicit code converts them. With DIR given, each line is also
// written to DIR/index, for nkf --guess. With KANJI_SHOW_MISSES set, the lines that a post
// gets wrong go to standard error.
//   kanji_accuracy [DIR] < corpus > results
//   kanji_accuracy --edge-cases     each documented case: what<TAB>input<TAB>output, in hex
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "iconv_text.h"
#include "input/forms.h"
#include "kanji/kconv.h"

namespace {

std::string kf(const char *incode, const std::string &in) {
  std::string out(in.size() + 8, '\0');
  const int rc = kf_convert(incode, "sjis", in.data(), in.size(), out.data(), out.size());
  out.resize(rc < 0 ? 0 : static_cast<size_t>(rc));
  return out;
}

// Every byte but letters and digits as a "%" escape, as a form body carries it.
std::string escaped(const std::string &bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

struct Fields {
  std::string name, message;
};

// The name and message that the posting form's decoder makes of a body.
Fields posted(const std::string &body) {
  const size_t n = std::min(body.size(), FORM_BUF - 3);
  std::memcpy(ee_argv_pre, body.data(), n);
  ee_argv_pre[n] = '\0';
  decode_post_form();
  return {bbs_env_name != nullptr ? bbs_env_name : "", bbs_env_message != nullptr ? bbs_env_message : ""};
}

const char *bucket(size_t n) {
  if (n <= 10) return "1-10";
  if (n <= 30) return "11-30";
  if (n <= 100) return "31-100";
  return "101-500";
}

std::string hex(const std::string &s) {
  std::string h;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    h += b;
  }
  return h.empty() ? std::string("(nothing)") : h.substr(0, h.size() - 1);
}

// The documented cases of the guess, each the only field of a post: the script prints those
// that the two builds convert differently.
int edge_cases() {
  struct Edge {
    const char *what, *bytes;
  };
  const Edge edges[] = {
      {"EUC-JP A4 A2", "\xA4\xA2"},
      {"Shift_JIS 88 9F", "\x88\x9F"},
      {"Shift_JIS 98 9F", "\x98\x9F"},
      {"single B1", "\xB1"},
      {"half-width B1 B2 B3", "\xB1\xB2\xB3"},
      {"F0 40", "\xF0\x40"},
      {"EUC-JP half-width 8E B1 8E B2", "\x8E\xB1\x8E\xB2"},
      {"98 9F and twenty B1 B2",
       "\x98\x9F\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2"
       "\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2\xB1\xB2"},
      {"F0 A1 F0 A1", "\xF0\xA1\xF0\xA1"},
      {"half-width C3 BD C4", "\xC3\xBD\xC4"},
      {"half-width B7 C0 B0", "\xB7\xC0\xB0"},
      {"IBM extension FB FC", "\xFB\xFC"},
      {"IBM extension FA E5", "\xFA\xE5"},
      {"IBM extension FA B1", "\xFA\xB1"},
      {"EUC-JP CB E3", "\xCB\xE3"},
      {"EUC-JP 9 B7 EE", "9\xB7\xEE"},
      {"EUC-JP-MS 8F F4 BD in a name", "\xBB\xB0\x8F\xF4\xBD\xB9\xA8\xC8\xFE"},
  };
  for (const Edge &e : edges) {
    const std::string in = e.bytes;
    std::printf("%s\t%s\t%s\n", e.what, hex(in).c_str(), hex(posted("message=" + escaped(in)).message).c_str());
  }
  return 0;
}

struct Code {
  const char *family, *iconv_name, *explicit_code;
  bool half;
  const char *kind; // the corpus lines it takes
  bool utf8;        // the lines in UTF-8, which arrive as the Shift_JIS of a browser's form
};

const Code CODES[] = {
    {"CP932", "CP932", "sjis", false, "text", false},
    {"EUC-JP", "EUC-JP", "euc", false, "text", false},
    {"ISO-2022-JP", "ISO-2022-JP", "sjis", false, "text", false},
    {"CP932_half-width", "CP932", "sjis", true, "half", false},
    {"CP932_half-native", "CP932", "sjis", true, "native", false},
    {"UTF-8", "UTF-8", "sjis", false, "text", true},
    {"UTF-8_half-width", "UTF-8", "sjis", true, "half", true},
    {"UTF-8_half-native", "UTF-8", "sjis", true, "native", true},
};

// What a line in the code must arrive as: the explicit code's conversion or, for UTF-8, that of
// the line in CP932 (iconv's, which shares nothing with the program's table). A UTF-8 line that
// does not come back whole from CP932 (a character that browsers send as a reference, or one
// that iconv writes only one way, such as the wave dash U+301C) has no such text: nullopt.
std::optional<std::string> expected(const Code &code, const std::string &line) {
  if (!code.utf8) return kf(code.explicit_code, line);
  const std::optional<std::string> cp932 = iconv_text("CP932", "UTF-8", line);
  if (!cp932 || iconv_text("UTF-8", "CP932", *cp932) != line) return std::nullopt;
  return kf("sjis", *cp932);
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--edge-cases") == 0) return edge_cases();
  if (argc > 2) {
    std::fprintf(stderr, "usage: kanji_accuracy [DIR] < corpus > results | kanji_accuracy --edge-cases\n");
    return 2;
  }
  const std::string dir = argc == 2 ? argv[1] : "";
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<std::string> messages; // the text lines of 31-100 bytes in CP932, as UTF-8
  for (std::string entry; std::getline(std::cin, entry);) {
    const size_t tab = entry.find('\t');
    if (tab == std::string::npos) continue;
    entries.emplace_back(entry.substr(0, tab), entry.substr(tab + 1));
    if (entries.back().first != "text") continue;
    const std::optional<std::string> sjis = iconv_text("CP932", "UTF-8", entries.back().second);
    if (sjis && sjis->size() > 30 && sjis->size() <= 100) messages.push_back(entries.back().second);
  }
  if (messages.empty()) {
    std::fprintf(stderr, "kanji_accuracy: the corpus holds no line of 31-100 bytes for a message\n");
    return 1;
  }

  const bool show_misses = std::getenv("KANJI_SHOW_MISSES") != nullptr;
  long index = 0;
  for (const auto &[kind, utf8] : entries) {
    for (const Code &code : CODES) {
      if (kind != code.kind) continue;
      const std::optional<std::string> line = iconv_text(code.iconv_name, "UTF-8", utf8);
      if (!line || line->empty() || line->size() > 500) continue;
      bool ascii = true;
      for (unsigned char c : *line) ascii = ascii && c < 0x80;
      const std::optional<std::string> wanted = expected(code, *line);
      if (!wanted) continue;
      const std::string &want = *wanted;

      const bool alone_ok = posted("message=" + escaped(*line)).message == want;

      // Another line as the message, the first from a place fixed by the index that the code holds.
      std::string message;
      std::string message_want;
      for (size_t k = 0; k < messages.size() && message.empty(); k++) {
        const std::string &m = messages[(static_cast<size_t>(index) * 7919 + k) % messages.size()];
        if (m == utf8) continue;
        message = iconv_text(code.iconv_name, "UTF-8", m).value_or("");
        const std::optional<std::string> m_want = expected(code, message);
        if (!m_want) message.clear();
        message_want = m_want.value_or("");
      }
      const Fields two = posted("name=" + escaped(*line) + "&message=" + escaped(message));
      const bool message_ok = two.name == want && two.message == message_want;

      const std::string mark = iconv_text(code.iconv_name, "UTF-8", "\xE6\xBC\xA2\xE5\xAD\x97").value_or("");
      const bool mark_ok = posted("kanji=" + escaped(mark) + "&name=&message=" + escaped(*line)).message == want;

      if (show_misses && !(alone_ok && message_ok && mark_ok)) {
        std::fprintf(stderr, "miss %s alone %d message %d mark %d: %s\n", code.family, alone_ok, message_ok, mark_ok,
                     utf8.c_str());
      }
      if (!dir.empty()) std::ofstream(dir + "/" + std::to_string(index), std::ios::binary) << *line;
      std::printf("%ld %s %s %d %d %d %d\n", index, code.family, bucket(line->size()), ascii ? 1 : 0, alone_ok ? 1 : 0,
                  message_ok ? 1 : 0, mark_ok ? 1 : 0);
      index++;
    }
  }
  return 0;
}
