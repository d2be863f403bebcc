// The header lines that protect visitors: the administration pages' strict policy and its hash
// of the phone styles, a board owner's own policy, the cookie's attributes over HTTP and HTTPS,
// and the line of bbsctl check that names what a board's HTML loads from other hosts.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include "bbsctl_run.h"
#include "cgi_run.h"
#include "expected_pages.h"

namespace {

const std::map<std::string, std::string> WEB = {{"SCRIPT_NAME", "/bbs.cgi"}, {"TZ", "UTC0"}};

std::string head_of(const std::string &out) { return out.substr(0, out.find("\n\n") + 1); }

// The value of the first header line called name, or "<none>".
std::string header(const std::string &out, const std::string &name) {
  const std::string head = std::string("\n") + head_of(out);
  const auto at = head.find("\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  const auto start = at + name.size() + 3;
  return head.substr(start, head.find('\n', start) - start);
}

// The policy source of the styles that a page holds inline, hashed here from the page itself.
std::string style_source(const std::string &page) {
  const auto open = page.find("<style>");
  const auto close = page.find("</style>");
  if (open == std::string::npos || close == std::string::npos) return "<no style>";
  const std::string css = page.substr(open + 7, close - open - 7);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(css.data()), css.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(Headers, AdminPagesAllowTheirOwnStylesAndNothingElse) {
  board_dir dir;
  dir.write("vovadovu.ini", "message lines:\n");
  const cgi_response r = run_web(dir, {"admin"}, WEB);
  ASSERT_EQ(r.status, 0);
  const std::string policy = header(r.out, "Content-Security-Policy");
  EXPECT_NE(policy.find("style-src " + style_source(r.out) + ";"), std::string::npos)
      << "the policy names the phone styles as they are sent: " << policy;
  for (const char *directive : {"default-src 'none'", "frame-ancestors 'none'", "form-action 'self'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src"), std::string::npos) << "no script is allowed: default-src 'none' holds";
  EXPECT_EQ(header(r.out, "X-Frame-Options"), "DENY");
  EXPECT_EQ(style_source(r.out), PHONE_STYLE_HASH) << "the tests' own copy of the hash";
}

// A board page is framed and loads from elsewhere as before, unless its owner chose a policy;
// the owner's line comes out as written, with no byte that could end the header line.
TEST(Headers, BoardPagePolicyIsTheOwnersOrOneThatBreaksNothing) {
  struct row {
    std::string line;
    std::string policy;
  };
  const std::vector<row> rows = {
      {"", "object-src 'none'; base-uri 'self'"},
      {"policy=  \n", "object-src 'none'; base-uri 'self'"},
      {"policy=default-src 'self'; style-src " + PHONE_STYLE_HASH + "\n",
       "default-src 'self'; style-src " + PHONE_STYLE_HASH},
      {"policy=img-src *\rX-Evil: 1\n", "img-src *"}, // a CR ends a board line, and so the value
  };
  for (const row &r : rows) {
    board_dir dir;
    dir.write("vovadovu.ini", r.line + "message lines:\n");
    const cgi_response page = run_web(dir, {}, WEB);
    EXPECT_EQ(header(page.out, "Content-Security-Policy"), r.policy) << r.line;
    EXPECT_EQ(header(page.out, "X-Frame-Options"), "<none>") << "board pages stay frameable";
    EXPECT_EQ(header(page.out, "X-Evil"), "<none>");
    EXPECT_EQ(header(page.out, "X-Content-Type-Options"), "nosniff");
    // A process that serves many requests keeps the page: the policy comes with it.
    EXPECT_EQ(head_of(run_web(dir, {}, WEB).out), head_of(page.out)) << r.line;
  }
}

// Secure only over HTTPS: the server's HTTPS=on, or a trusted proxy's X-Forwarded-Proto. An
// X-Forwarded-Proto from anyone else is anyone's to send, and counts for nothing.
TEST(Headers, CookieIsLaxHttpOnlyAndSecureOverHttpsOnly) {
  struct row {
    std::map<std::string, std::string> env;
    bool secure;
  };
  const std::vector<row> rows = {
      {{}, false},
      {{{"HTTPS", "on"}}, true},
      {{{"HTTPS", "ON"}}, true},
      {{{"HTTPS", "off"}}, false},
      {{{"HTTP_X_FORWARDED_PROTO", "https"}}, false},
      {{{"HTTP_X_FORWARDED_PROTO", "https"}, {"BBS_TRUSTED_PROXIES", "127.0.0.1"}}, true},
      {{{"HTTP_X_FORWARDED_PROTO", "http"}, {"BBS_TRUSTED_PROXIES", "127.0.0.1"}}, false},
  };
  const std::string body = "name=A&email=&homepage=&message=m&cookie=haveit";
  for (const row &r : rows) {
    auto env = WEB;
    for (const auto &[k, v] : r.env) env[k] = v;
    env["CONTENT_LENGTH"] = std::to_string(body.size());
    board_dir dir;
    dir.write("vovadovu.ini", "message lines:\n");
    const std::string cookie = header(run_web(dir, {"post"}, env, body).out, "Set-Cookie");
    const std::string gone = header(run_web(dir, {"rmcookie"}, env).out, "Set-Cookie");
    const std::string attributes =
        r.secure ? "; path=/; SameSite=Lax; HttpOnly; Secure;" : "; path=/; SameSite=Lax; HttpOnly;";
    EXPECT_TRUE(cookie.starts_with("vovadovu=[name]%41+")) << cookie;
    EXPECT_TRUE(cookie.ends_with(attributes)) << cookie;
    EXPECT_EQ(gone, "vovadovu=; expires=WED, 10-MAR-1999 03:00:00 GMT" + attributes);
  }
}

TEST(Headers, CheckNamesWhatTheHtmlSettingsLoadFromOtherHosts) {
  board_dir dir;
  chmod(dir.path().c_str(), 0755);
  dir.write("bbs.cgi", "#!/bin/sh\n");
  chmod(dir.file("bbs.cgi").c_str(), 0755);
  dir.write("vovadovu.ini", "password=" + SOME_HASH + "\nmessage lines:\n");
  dir.write("x.ini",
            "password=" + SOME_HASH +
                "\nbackground=http://pics.example/bg.gif\n"
                "bodytitle=<IMG SRC=\"https://counter.example/c?id=1\"><A HREF=\"http://home.example/\">home</A>\n"
                "bodyoption=<img src=//cdn.example/a.png><IMG SRC=\"bbs.cgi?pokko.gif\">\n"
                "message lines:\n");
  const auto got = bbsctl({"check", dir.path(), "--user", "root", "--private"});
  EXPECT_NE(got.out.find("x.ini: its HTML settings load from other hosts: http://pics.example/bg.gif "
                         "https://counter.example/c?id=1 //cdn.example/a.png (a policy= line"),
            std::string::npos)
      << got.out;
  EXPECT_EQ(got.out.find("vovadovu.ini: its HTML settings"), std::string::npos) << got.out;
}

} // namespace
