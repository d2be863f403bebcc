// The board's Atom feed: its newest messages in UTF-8, for feed readers and the services that
// watch a board.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sodium.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "base/fragments.h"
#include "base/io.h"
#include "base/response.h"
#include "base/state.h"
#include "board/boardfile.h"
#include "board/inifile.h"
#include "board/numbers.h"
#include "kanji/unicode.h"
#include "pages/board_look.h"
#include "pages/message_line.h"
#include "pages/pages.h"
#include "pages/stored_message.h"

namespace {

constexpr int FEED_ENTRIES = 20;   // the newest messages that the feed holds
constexpr size_t TITLE_CHARS = 40; // characters of a message's text that make its entry's title

// A reader asks every time, and gets 304 while the board is the file the feed was made from.
const char *const FEED_CACHE = "no-cache";

// Every id of the feed is a tag URI (RFC 4151) under the host the feed is read from, dated the
// year the board started giving them: "tag:HOST,2027:" then the program's path and the board.
constexpr std::string_view TAG_DATE = ",2027:";
// An old, unnumbered line is named by the first bytes of the SHA-256 of its bytes instead of a
// number: in hex, after this mark.
constexpr std::string_view DIGEST_MARK = "sha256-";
constexpr size_t DIGEST_BYTES = 16;

// Whether the n bytes are a host name that a tag URI may hold: letters, digits, "-" and ".".
bool tag_host(const char *host, size_t n) {
  if (n == 0 || n > 253) return false;
  for (size_t k = 0; k < n; k++) {
    const auto c = static_cast<unsigned char>(host[k]);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  }
  return true;
}

// The host of the ids: the visitor's Host without its port, else the server's name, else
// "localhost" (a name that no host of the visitor's makes), in small letters.
std::string id_host() {
  std::string host = "localhost";
  for (const char *given : {req.http_host, req.server_name}) {
    if (given == nullptr) continue;
    const size_t n = strcspn(given, ":");
    if (!tag_host(given, n)) continue;
    host.assign(given, n);
    break;
  }
  for (char &c : host) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return host;
}

// The bytes in a URI, as url_word writes a board name but keeping "/".
void append_uri_text(std::string &out, std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

// The feed's own id, "tag:HOST,2027:/bbs.cgi/NAME": the program's path (SCRIPT_NAME) and the
// board's name. Its entries' ids add "/" and the number, or the digest of an old line.
std::string feed_id(const std::string &host) {
  std::string id = "tag:" + host;
  id += TAG_DATE;
  const char *script = req.script_name != nullptr ? req.script_name : program_name();
  if (script[0] != '/') id += '/';
  append_uri_text(id, script);
  id += '/';
  const std::string_view file = req.target_file_name;
  append_uri_text(id, file.substr(0, file.size() >= 4 ? file.size() - 4 : 0));
  return id;
}

// The text for XML: "&", "<" and ">" as their entities (the decoder has left out every control
// character that XML refuses).
void append_xml(std::string &out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: out += c; break;
    }
  }
}

// An entry's title: the start of the message's text on one line, or its date stamp when it has
// no text.
std::string entry_title(const stored_message &m) {
  std::string text;
  append_shown_text(text, m.body);
  std::string title;
  size_t chars = 0;
  bool space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !title.empty();
      continue;
    }
    const bool starts_char = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts_char && (space ? 2 : 1) + chars > TITLE_CHARS) {
      title += "\xE2\x80\xA6"; // …
      return title;
    }
    if (space) {
      title += ' ';
      chars++;
      space = false;
    }
    if (starts_char) chars++;
    title += c;
  }
  if (title.empty()) append_shown_text(title, m.date);
  return title;
}

// The hex digest that names an old line, and how many lines of the same bytes came before it in
// the feed (the same message posted twice within its minute): "-2" for the second and on.
std::string line_digest(std::string_view line, std::vector<std::string> &seen) {
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, reinterpret_cast<const unsigned char *>(line.data()), line.size());
  char hex[DIGEST_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, sum, DIGEST_BYTES);
  std::string name(DIGEST_MARK);
  name += hex;
  int twins = 0;
  for (const std::string &s : seen) twins += s == name ? 1 : 0;
  seen.push_back(name);
  if (twins > 0) name.append("-").append(std::to_string(twins + 1));
  return name;
}

// What a writer of board URLs (base/fragments.h) writes, as text.
std::string written(void (*write)(FILE *)) {
  std::string text;
  FILE *f = string_stream(text);
  if (f == nullptr) return {};
  write(f);
  fclose(f);
  return text;
}

// A link of the feed: the program's URL with the query given (the board's part after it), or
// with none, the board page's.
void append_link(std::string &out, const char *rel, const char *type, const std::string &query) {
  out += "<link rel=\"";
  out += rel;
  out += "\" type=\"";
  out += type;
  out += "\" href=\"";
  append_xml(out, program_name());
  if (query.empty()) {
    const std::string suffix = written(write_board_suffix); // "+NAME": the word that names the board
    if (!suffix.empty()) out.append("?").append(suffix, 1);
  } else {
    out += '?';
    out += query;
    out += written(write_board_param);
  }
  out += "\"/>\n";
}

// One entry: the message's id, title, time, author, link and body.
void append_entry(std::string &out, const std::string &id_base, std::string_view line, time_t fallback,
                  std::vector<std::string> &seen) {
  stored_message m;
  const bool whole = read_stored_message(line, m);
  const long long number = message_number(line.data());
  out += "<entry>\n<id>";
  append_xml(out, id_base);
  out += '/';
  out += number > 0 ? std::to_string(number) : line_digest(line, seen);
  out += "</id>\n<title>";
  if (whole) {
    std::string title = entry_title(m);
    append_xml(out, title);
  }
  out += "</title>\n<updated>";
  time_t posted = 0;
  out += japan_iso_time(whole && posted_time(m, &posted) ? posted : fallback);
  out += "</updated>\n";
  std::string name;
  append_shown_text(name, m.name);
  if (!name.empty()) {
    out += "<author><name>";
    append_xml(out, name);
    out += "</name></author>\n";
  }
  if (number > 0) {
    append_link(out, "alternate", "text/html", "no=" + std::to_string(number));
  }
  // The body as the board shows it, links and all; a line of another shape is shown whole.
  std::string html;
  sjis_to_utf8(whole ? m.body : line.substr(1), html);
  out += "<content type=\"html\">";
  append_xml(out, html);
  out += "</content>\n</entry>\n";
}

// The whole feed of the board loaded (count lines), made from the file read with st.
std::string feed_document(int count, const struct stat &st) {
  const std::string host = id_host();
  const std::string id = feed_id(host);
  std::vector<std::string_view> lines;
  const int wanted = bbs_message_max < FEED_ENTRIES ? bbs_message_max : FEED_ENTRIES;
  newest_messages(count, [&](const char *line) {
    if (static_cast<int>(lines.size()) >= wanted) return false;
    lines.emplace_back(line);
    return true;
  });
  // The feed changed when its newest message came, or, with none, when the board last did.
  time_t updated = st.st_mtim.tv_sec;
  stored_message newest;
  if (!lines.empty() && read_stored_message(lines.front(), newest)) posted_time(newest, &updated);
  std::string title;
  sjis_to_utf8(bbs_title != nullptr ? bbs_title : BBS_TITLE, title);

  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:lang=\"ja\">\n<id>";
  append_xml(out, id);
  out += "</id>\n<title type=\"html\">";
  append_xml(out, title); // the title setting is HTML, as the board page's TITLE shows it
  out += "</title>\n<updated>" + japan_iso_time(updated) + "</updated>\n<author><name>";
  std::string owner;
  append_shown_text(owner, bbs_title != nullptr ? bbs_title : BBS_TITLE);
  append_xml(out, owner);
  out += "</name></author>\n";
  append_link(out, "self", "application/atom+xml", FEED_QUERY);
  append_link(out, "alternate", "text/html", "");
  std::vector<std::string> seen;
  for (const std::string_view line : lines) append_entry(out, id, line, st.st_mtim.tv_sec, seen);
  out += "</feed>\n";
  return out;
}

// The feed's entity tag: the board file and the build, and the host its ids are made under.
uint64_t feed_tag(const struct stat &st) {
  etag_hash tag = board_file_tag(st);
  tag.add_text(FEED_QUERY);
  tag.add_text(id_host().c_str());
  tag.add_text(req.script_name);
  return tag.value();
}

bool feed_unchanged(const struct stat &st) { return response_unchanged(FEED_CACHE, feed_tag(st)); }

} // namespace

void feed_page() {
  board_page_view view;
  view.answered = feed_unchanged;
  const int count = open_board_for_page(view);
  if (count < 0) {
    if (view.failure == BOARD_PAGE_BUSY) board_busy_page();
    if (view.failure == BOARD_PAGE_OPEN_FAILED || view.failure == BOARD_PAGE_CANNOT_CREATE) open_failure_page();
    return;
  }
  if (bbs_message_max < 0 || bbs_message_max > MESSAGE_MAX_LIMIT) return; // as the board page: no output
  response_cache(FEED_CACHE);
  if (!view.stat_ok) {
    response_no_etag();
  } else if (!view.asked) {
    response_etag(feed_tag(view.st));
  }
  const std::string feed = feed_document(count, view.st);
  response_head("application/atom+xml; charset=utf-8");
  fwrite(feed.data(), 1, feed.size(), req.out);
}
