// What a browser may keep: the pictures for a week with a tag, the board page only while the
// board and the remembered author are unchanged (asked every time), the administration pages
// never. A tag sent back in If-None-Match is answered with 304 and no body.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "cgi_run.h"
#include "expected_pages.h"
#include "launch.h"

namespace {

const std::map<std::string, std::string> WEB = {{"SCRIPT_NAME", "/bbs.cgi"}};

// The header block of a response (up to the blank line), and its ETag value with the quotes.
std::string head_of(const std::string &out) { return out.substr(0, out.find("\n\n") + 2); }
std::string etag_of(const std::string &out) {
  std::smatch m;
  const std::string head = head_of(out);
  return std::regex_search(head, m, std::regex("\nETag: (\"[0-9a-f]{16}\")\n")) ? m[1].str() : "<none>";
}

std::string not_modified(const std::string &cache, const std::string &tag) {
  return "Status: 304 Not Modified\nCache-Control: " + cache + "\nETag: " + tag + "\n\n";
}

cgi_response get(const board_dir &dir, const std::vector<std::string> &words, const std::string &if_none_match,
                 std::map<std::string, std::string> env = WEB) {
  if (!if_none_match.empty()) env["HTTP_IF_NONE_MATCH"] = if_none_match;
  return run_web(dir, words, env);
}

// The forms in which browsers and servers send a tag back: a list, a weak tag (nginx's gzip
// weakens tags), a "-gzip" suffix (Apache's mod_deflate), and whitespace around commas.
std::vector<std::string> sent_back(const std::string &tag) {
  const std::string bare = tag.substr(1, tag.size() - 2);
  return {tag,
          "W/" + tag,
          "\"" + bare + "-gzip\"",
          "W/\"" + bare + "-gzip\"",
          "\"0000000000000000\", " + tag,
          "\"x\",W/" + tag + " ,\"y\""};
}

// Tags that are not this one, however close.
std::vector<std::string> not_ours(const std::string &tag) {
  const std::string bare = tag.substr(1, tag.size() - 2);
  const std::string shorter = bare.substr(1); // named: g++ 12 -Wrestrict misreads "x" + a temporary
  return {"\"0000000000000000\"", "*",         bare,       "\"" + shorter + "\"",       "\"" + bare + "0\"",
          "\"" + bare + "-br\"",  "\"" + bare, "w/" + tag, "\"" + bare + "-gzip-gzip\""};
}

TEST(Caching, PicturesAreKeptAWeekAndAnsweredByTheirTags) {
  board_dir dir;
  std::set<std::string> tags;
  for (const char *name : {"bg.gif", "side.gif", "pokko.gif", "numberbg.gif"}) {
    const cgi_response full = get(dir, {name}, "");
    const std::string tag = etag_of(full.out);
    ASSERT_NE(tag, "<none>") << name;
    tags.insert(tag);
    EXPECT_EQ(head_of(full.out), "Content-type: image/gif\nX-Content-Type-Options: nosniff\nReferrer-Policy: "
                                 "strict-origin-when-cross-origin\nCache-Control: public, max-age=604800\nETag: " +
                                     tag + "\n\n")
        << name;
    EXPECT_TRUE(full.out.ends_with(";")) << name << ": the GIF trailer ends the body";
    EXPECT_EQ(get(dir, {name}, "").out, full.out) << name << ": the same bytes, the same tag";
    // Every form of sending a tag back is tried on one picture; the others once each way.
    const bool all_forms = std::string(name) == "side.gif";
    const std::vector<std::string> hits = all_forms ? sent_back(tag) : std::vector<std::string>{tag};
    const std::vector<std::string> misses =
        all_forms ? not_ours(tag) : std::vector<std::string>{"\"0000000000000000\""};
    for (const std::string &inm : hits)
      EXPECT_EQ(get(dir, {name}, inm).out, not_modified("public, max-age=604800", tag)) << name << " " << inm;
    for (const std::string &inm : misses) EXPECT_EQ(get(dir, {name}, inm).out, full.out) << name << " " << inm;
  }
  EXPECT_EQ(tags.size(), 4U) << "each picture has a tag of its own";
  EXPECT_TRUE(dir.list().empty()) << "a picture reads no board";
}

TEST(Caching, UnchangedBoardPageIsAnsweredWithNotModified) {
  board_dir dir;
  const cgi_response first = get(dir, {}, ""); // creates the default board
  const cgi_response full = get(dir, {}, "");
  const std::string tag = etag_of(full.out);
  EXPECT_EQ(head_of(full.out), PAGE_LINES + "Cache-Control: private, no-cache\nETag: " + tag + "\n\n");
  EXPECT_EQ(masked_etag(first.out), masked_etag(full.out));
  EXPECT_EQ(get(dir, {}, "").out, full.out) << "an unchanged board keeps its tag";
  for (const std::string &inm : sent_back(tag))
    EXPECT_EQ(get(dir, {}, inm).out, not_modified("private, no-cache", tag)) << inm;
  for (const std::string &inm : not_ours(tag)) EXPECT_EQ(get(dir, {}, inm).out, full.out) << inm;
}

// Everything the page's bytes depend on changes its tag; what they do not depend on does not.
TEST(Caching, BoardPageTagFollowsWhatThePageShows) {
  board_dir dir;
  dir.write("vovadovu.ini", "title=A\nmessage lines:\n*<TD>one</TD>\n");
  dir.write("other.ini", "title=A\nmessage lines:\n*<TD>one</TD>\n");
  auto with = [](std::map<std::string, std::string> extra) {
    auto env = WEB;
    for (const auto &[k, v] : extra) env[k] = v;
    return env;
  };
  const std::string base = etag_of(get(dir, {}, "").out);
  const std::string named = etag_of(get(dir, {"other"}, "").out);
  EXPECT_NE(base, named) << "another board";
  EXPECT_NE(base, etag_of(get(dir, {}, "", with({{"SCRIPT_NAME", "/index.cgi"}})).out)) << "another program name";

  // The remembered author: each value the form refills, and whether it is there; other cookies
  // of the host, and what follows a value, change nothing.
  const std::string cookie = "vovadovu=[name]%41+[email]b+[homepage]c";
  const std::string remembered = etag_of(get(dir, {}, "", with({{"HTTP_COOKIE", cookie}})).out);
  EXPECT_NE(base, remembered);
  for (const std::string &same : {"session=1; " + cookie, cookie + "; theme=dark", cookie + " x"})
    EXPECT_EQ(etag_of(get(dir, {}, "", with({{"HTTP_COOKIE", same}})).out), remembered) << same;
  for (const char *other : {"vovadovu=[name]%42+[email]b+[homepage]c", "vovadovu=[name]%41+[email]b",
                            "vovadovu=[name]%41+[email]+[homepage]c", "vovadovu=[name]%41+[email]bb+[homepage]c"})
    EXPECT_NE(etag_of(get(dir, {}, "", with({{"HTTP_COOKIE", other}})).out), remembered) << other;

  // The board file: a post, and a change that keeps its size but not its time.
  const cgi_response before = get(dir, {}, "");
  const std::string body = "name=n&message=m";
  run_web(dir, {"post"}, with({{"CONTENT_LENGTH", std::to_string(body.size())}}), body);
  const cgi_response after = get(dir, {}, base);
  EXPECT_NE(etag_of(after.out), base);
  EXPECT_NE(after.out.find("<TD>one</TD>"), std::string::npos) << "a changed board is sent whole";
  const std::string posted = etag_of(after.out);
  const std::string content = dir.read("vovadovu.ini");
  struct stat st {};
  ASSERT_EQ(stat(dir.file("vovadovu.ini").c_str(), &st), 0);
  usleep(20000);
  dir.write("vovadovu.ini", content); // same size, same inode, later time
  EXPECT_NE(etag_of(get(dir, {}, posted).out), posted);
  EXPECT_NE(before.out, "");
}

// A board that must be created or refilled is always sent whole, whatever the browser holds;
// the notice pages carry no caching lines.
TEST(Caching, BoardsInDoubtAreSentWholeAndNoticesUntagged) {
  board_dir dir;
  dir.write("vovadovu.ini", "short");
  const cgi_response refilled = get(dir, {}, "*");
  EXPECT_NE(refilled.out.find("<FORM"), std::string::npos);
  const std::string tag = etag_of(refilled.out);
  EXPECT_NE(tag, "<none>");
  dir.write("vovadovu.ini", "x");
  EXPECT_NE(get(dir, {}, tag).out.find("<FORM"), std::string::npos) << "a short board is refilled, not answered";

  const cgi_response missing = get(dir, {"nosuch"}, tag);
  EXPECT_TRUE(missing.out.starts_with(PAGE_TYPE)) << missing.out.substr(0, 80);
  EXPECT_NE(missing.out.find("FF7F7F"), std::string::npos);
}

// The 304 of the board page is decided from the board's fstat alone, under its shared lock: the
// board's bytes are not read.
TEST(Caching, NotModifiedReadsNothingOfTheBoard) {
  if (!have_strace()) GTEST_SKIP() << "strace is not installed (apt-get install -y strace)";
  if (under_memcheck()) GTEST_SKIP() << "a count of system calls, not of memory: run without memcheck";
  board_dir dir;
  // The program runs from the board directory, as a server starts it.
  ASSERT_EQ(symlink(BBS_CGI, dir.file("bbs.cgi").c_str()), 0);
  get(dir, {}, "");
  const std::string tag = etag_of(get(dir, {}, "").out);
  auto traced = [&](const std::string &inm) {
    cgi_request req;
    req.env = {{"REMOTE_ADDR", "127.0.0.1"},
               {"SCRIPT_NAME", "/bbs.cgi"},
               {"HTTP_IF_NONE_MATCH", inm},
               {"PATH", "/usr/bin:/bin"}};
    const std::string log = dir.file("trace.log");
    cgi_response r = run_program("/usr/bin/strace",
                                 {"-f", "-o", log, "-e", "trace=openat,flock,fstat,newfstatat,read", "-P",
                                  dir.file("vovadovu.ini"), dir.file("bbs.cgi")},
                                 req.env, "", dir.path());
    r.err = dir.read("trace.log");
    unlink(log.c_str());
    return r;
  };
  const cgi_response hit = traced(tag);
  EXPECT_EQ(hit.out, not_modified("private, no-cache", tag));
  EXPECT_NE(hit.err.find("flock("), std::string::npos) << hit.err;
  EXPECT_EQ(hit.err.find("read("), std::string::npos) << hit.err;
  const cgi_response miss = traced("\"0000000000000000\"");
  EXPECT_NE(miss.err.find("read("), std::string::npos) << "the full page reads the board: " << miss.err;
}

} // namespace
