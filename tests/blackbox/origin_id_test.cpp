// The posters' IDs of the day (origin=id), through the real program: one ID per origin, board and
// Japan-time day, an IPv6 /64 as one origin; nothing of the address, the host or the browser on
// the board or its page; the site's secret behind the IDs in no page and no output of bbsctl; and
// a board without the setting as it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "admin_forms.h"
#include "bbsctl_run.h"
#include "cgi_run.h"
#include "text.h"

namespace {

const std::string BOARD = "vovadovu.ini";
const std::string ID_BOARD = "title=t\norigin=id\nmessage lines:\n";
const std::string ORIGIN_OPEN = sjis("<EM>接続： ");
const std::string ORIGIN_CLOSE = " </EM>";
constexpr long DAY = 24 * 60 * 60;
constexpr long JAPAN = 9 * 60 * 60;

std::map<std::string, std::string> web(const std::map<std::string, std::string> &extra, const std::string &body) {
  std::map<std::string, std::string> env = {
      {"SCRIPT_NAME", "/cgi-bin/bbs.cgi"}, {"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())}};
  for (const auto &[k, v] : extra) env[k] = v;
  return env;
}

const std::string BODY = "name=taro&message=hello";

cgi_response post(const board_dir &dir, const std::map<std::string, std::string> &env) {
  cgi_request req;
  req.words = {"post"};
  req.env = web(env, BODY);
  req.body = BODY;
  return run_cgi(dir, req);
}

// What the newest message line of the board shows of its poster.
std::string newest_origin(const board_dir &dir) {
  const std::string board = dir.read(BOARD);
  const auto line = board.find("\n*");
  if (line == std::string::npos) return "(no message)";
  const auto open = board.find(ORIGIN_OPEN, line);
  const auto close = board.find(ORIGIN_CLOSE, open);
  if (open == std::string::npos || close == std::string::npos) return "(no origin)";
  return board.substr(open + ORIGIN_OPEN.size(), close - open - ORIGIN_OPEN.size());
}

bool is_id(const std::string &shown) { return std::regex_match(shown, std::regex("ID:[A-Za-z0-9_-]{8}")); }

// The site's secret of the IDs, as the limits file keeps it.
std::string id_secret(const board_dir &dir) { return dir.read(".limits").substr(16, 32); }

// The ID of the reference: the first 6 bytes of HMAC-SHA256(key, day || origin key), where the
// board's key is HMAC-SHA256(secret, board file name) and the origin key an FNV-1a of the
// address's bytes (of an IPv6 address its first 8, after a "6"), both numbers little-endian; in
// URL-safe base64.
std::string reference_id(const std::string &secret, long long day, const std::vector<unsigned char> &address) {
  uint64_t sum = 14695981039346656037ULL;
  auto fnv = [&sum](unsigned char c) { sum = (sum ^ c) * 1099511628211ULL; };
  if (address.size() == 16) fnv('6');
  for (size_t k = 0; k < (address.size() == 16 ? 8 : 4); k++) fnv(address[k]);
  unsigned char key[32];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char *>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char *>(BOARD.data()), BOARD.size());
  crypto_auth_hmacsha256_final(&st, key);
  unsigned char message[16];
  for (int k = 0; k < 8; k++) {
    message[k] = static_cast<unsigned char>(static_cast<uint64_t>(day) >> (8 * k));
    message[8 + k] = static_cast<unsigned char>(sum >> (8 * k));
  }
  unsigned char mac[32];
  crypto_auth_hmacsha256(mac, message, sizeof message, key);
  char text[16];
  sodium_bin2base64(text, sizeof text, mac, 6, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string("ID:") + text;
}

long long japan_day(time_t t) { return (static_cast<long long>(t) + JAPAN) / DAY; }

// The posts of a day, one origin a row: a row with the same group must get the same ID as the
// group's first, and each group an ID of its own.
TEST(OriginId, OneIdForEachOriginAndIpv6ByItsSlash64) {
  struct row {
    std::string group;
    std::map<std::string, std::string> env;
  };
  const std::vector<row> rows = {
      {"a", {{"REMOTE_ADDR", "192.0.2.7"}, {"REMOTE_HOST", "pc1.example"}, {"HTTP_USER_AGENT", "Mozilla/5.0 (Tst)"}}},
      {"a", {{"REMOTE_ADDR", "192.0.2.7"}, {"HTTP_USER_AGENT", "curl/8.0"}}}, // the host and browser are no part
      {"a", {{"REMOTE_ADDR", "::ffff:192.0.2.7"}}},
      {"a",
       {{"REMOTE_ADDR", "127.0.0.1"}, {"BBS_TRUSTED_PROXIES", "127.0.0.1"}, {"HTTP_X_FORWARDED_FOR", "192.0.2.7"}}},
      {"b", {{"REMOTE_ADDR", "192.0.2.8"}, {"REMOTE_HOST", "pc1.example"}}}, // the host name is not the origin
      {"v6", {{"REMOTE_ADDR", "2001:db8:1:2::10"}}},
      {"v6", {{"REMOTE_ADDR", "2001:db8:1:2:a9c3:77ff:fe01:2345"}}}, // a privacy address of the same /64
      {"v6 next /64", {{"REMOTE_ADDR", "2001:db8:1:3::10"}}},
  };
  board_dir dir;
  dir.write(BOARD, ID_BOARD);
  std::map<std::string, std::string> ids;
  std::set<std::string> seen;
  for (const auto &r : rows) {
    const cgi_response got = post(dir, r.env);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    const std::string shown = newest_origin(dir);
    EXPECT_TRUE(is_id(shown)) << shown;
    if (ids.count(r.group) == 0) {
      EXPECT_EQ(seen.count(shown), 0u) << r.group << " has the ID of another origin: " << shown;
      ids[r.group] = shown;
      seen.insert(shown);
    }
    EXPECT_EQ(shown, ids[r.group]) << r.group << " " << r.env.begin()->second;
  }
  // Neither the board nor its page holds anything of the posters but their IDs.
  const std::string page = run_web(dir, {}, {{"SCRIPT_NAME", "/cgi-bin/bbs.cgi"}}).out;
  for (const std::string &text : {dir.read(BOARD), page}) {
    for (const std::string mark : {"192.0.2", "2001:db8", "127.0.0.1", "pc1.example", "Mozilla", "curl", "&lt;-"})
      EXPECT_EQ(text.find(mark), std::string::npos) << mark;
    EXPECT_NE(text.find(ids["a"]), std::string::npos);
  }
  // The same posters on another board get other IDs.
  board_dir other;
  other.write(BOARD, ID_BOARD);
  std::filesystem::copy_file(dir.file(".limits"), other.file(".limits"));
  post(other, rows[0].env);
  EXPECT_EQ(newest_origin(other), ids["a"]) << "a board of the same name and secret";
  other.write("x.ini", ID_BOARD);
  cgi_request req;
  req.words = {"post", "x"};
  req.env = web(rows[0].env, BODY);
  req.body = BODY;
  run_cgi(other, req);
  const std::string on_x = other.read("x.ini");
  EXPECT_EQ(on_x.find(ids["a"]), std::string::npos) << "board x shows the ID of the default board";
}

// The ID is the reference's: a MAC under the site's secret of the day and the origin, which
// nothing but the secret leads back from; the secret is made once, for the server's user only,
// and shown by no page and no output of bbsctl.
TEST(OriginId, IdIsAMacUnderASecretThatNothingShows) {
  board_dir dir;
  dir.write(BOARD, "title=t\npassword=\norigin=id\nmessage lines:\n");
  const time_t t0 = time(nullptr);
  const cgi_response v4 = post(dir, {{"REMOTE_ADDR", "192.0.2.7"}});
  const std::string v4_id = newest_origin(dir);
  const cgi_response v6 = post(dir, {{"REMOTE_ADDR", "2001:db8:1:2::10"}});
  const std::string v6_id = newest_origin(dir);
  const time_t t1 = time(nullptr);
  const std::string secret = id_secret(dir);
  ASSERT_EQ(secret.size(), 32u);
  ASSERT_NE(secret, std::string(32, '\0'));
  const std::vector<unsigned char> v4_bytes = {192, 0, 2, 7};
  const std::vector<unsigned char> v6_bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x10};
  for (const auto &[shown, bytes] : {std::pair{v4_id, v4_bytes}, std::pair{v6_id, v6_bytes}}) {
    EXPECT_TRUE(shown == reference_id(secret, japan_day(t0), bytes) ||
                shown == reference_id(secret, japan_day(t1), bytes))
        << shown;
  }
  struct stat st {};
  ASSERT_EQ(stat(dir.file(".limits").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Made once: later posts keep it, and so their IDs.
  post(dir, {{"REMOTE_ADDR", "192.0.2.7"}});
  EXPECT_EQ(id_secret(dir), secret);
  EXPECT_EQ(newest_origin(dir), v4_id);

  std::vector<std::string> forms = {secret};
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char *>(secret.data()), secret.size());
  forms.push_back(hex);
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_URLSAFE_NO_PADDING}) {
    char b64[64];
    sodium_bin2base64(b64, sizeof b64, reinterpret_cast<const unsigned char *>(secret.data()), secret.size(), variant);
    forms.push_back(std::string(b64).substr(0, 40));
  }
  const std::string login = login_body("");
  const std::vector<std::pair<std::string, std::string>> outputs = {
      {"post answers", v4.out + v4.err + v6.out + v6.err},
      {"the board", dir.read(BOARD)},
      {"the board page", run_web(dir, {}).out},
      {"the admin list",
       run_web(dir, {"admin"}, {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(login.size())}}, login)
           .out},
      {"bbsctl show", bbsctl({"show", dir.path()}).out},
      {"bbsctl check", bbsctl({"check", dir.path()}).out},
  };
  for (const auto &[what, text] : outputs) {
    EXPECT_FALSE(text.empty()) << what;
    for (const auto &f : forms) EXPECT_EQ(text.find(f), std::string::npos) << what << " shows the secret";
  }
}

// The dynamically linked program, with its clock set to t (bench/fake_clock.c), posts from addr.
cgi_response post_at(const board_dir &dir, time_t t, const std::string &addr) {
  if (!std::filesystem::is_symlink(dir.file("bbs.cgi")))
    std::filesystem::create_symlink(BBS_CGI_DYNAMIC, dir.file("bbs.cgi"));
  auto env = web({{"REMOTE_ADDR", addr}}, BODY);
  env["LD_PRELOAD"] = FAKE_CLOCK;
  env["BENCH_FAKE_TIME"] = std::to_string(t);
  env["ASAN_OPTIONS"] = "verify_asan_link_order=0"; // the sanitizer build's runtime is not preloaded first
  return run_program(dir.file("bbs.cgi"), {"post"}, env, BODY, dir.path());
}

// 2025-03-01 00:00:00 in Japan.
time_t japan_midnight() {
  struct tm day_start {};
  day_start.tm_year = 2025 - 1900;
  day_start.tm_mon = 2;
  day_start.tm_mday = 1;
  return timegm(&day_start) - JAPAN;
}

// interval= knows a poster by the ID that each stored line shows: today's, or that of the day the
// line was posted on.
TEST(OriginId, IntervalKnowsThePosterByTheIdOfEachLinesDay) {
  board_dir dir;
  dir.write(BOARD, "interval=60\norigin=id\nmessage lines:\n");
  const time_t late = japan_midnight() + DAY - 10; // 23:59:50
  ASSERT_EQ(post_at(dir, late, "192.0.2.7").status, 0);
  const std::string id = newest_origin(dir);
  ASSERT_TRUE(is_id(id)) << id;
  const std::string before = dir.read(BOARD);
  for (const time_t t : {late + 5, late + 15}) { // the same day, and 00:00:05 of the next
    const cgi_response again = post_at(dir, t, "192.0.2.7");
    EXPECT_EQ(dir.read(BOARD), before) << t - late;
    EXPECT_NE(again.err.find("post refused by interval="), std::string::npos) << again.err;
  }
  const cgi_response other = post_at(dir, late + 15, "192.0.2.8");
  EXPECT_EQ(other.err, "");
  EXPECT_NE(dir.read(BOARD), before) << "another poster";
}

// bbsctl check warns of a limits file that others may read, and not of the one the program makes.
TEST(OriginId, CheckWarnsOfASecretThatOthersMayRead) {
  board_dir dir;
  dir.write(BOARD, ID_BOARD);
  post(dir, {{"REMOTE_ADDR", "192.0.2.7"}});
  const std::string warning = "warning: " + dir.file(".limits") + " is readable by others than root";
  EXPECT_EQ(bbsctl({"check", dir.path(), "--user", "root"}).out.find(warning), std::string::npos);
  chmod(dir.file(".limits").c_str(), 0644);
  EXPECT_NE(bbsctl({"check", dir.path(), "--user", "root", "--private"}).out.find(warning), std::string::npos);
}

// A day of the board's dates, Japan time, has IDs of its own: the same from its first second to
// its last, another from the next day's first; UTC's midnight (9:00 in Japan) changes nothing.
// The program is the dynamically linked build, its clock set from outside (bench/fake_clock.c).
TEST(OriginId, EachJapanDayHasItsOwnIds) {
  board_dir dir;
  dir.write(BOARD, ID_BOARD);
  const time_t d = japan_midnight();
  auto id_at = [&](time_t t, const std::string &addr) {
    const cgi_response r = post_at(dir, t, addr);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(dir.read(BOARD).find(sjis("2025年 3月")), std::string::npos) << "the clock was not set";
    return newest_origin(dir);
  };
  const std::string first = id_at(d, "192.0.2.7");
  EXPECT_TRUE(is_id(first)) << first;
  EXPECT_EQ(id_at(d + JAPAN - 1, "192.0.2.7"), first) << "8:59:59 in Japan";
  EXPECT_EQ(id_at(d + JAPAN, "192.0.2.7"), first) << "9:00 in Japan, midnight UTC";
  EXPECT_EQ(id_at(d + DAY - 1, "192.0.2.7"), first) << "23:59:59 in Japan";
  const std::string next = id_at(d + DAY, "192.0.2.7");
  EXPECT_TRUE(is_id(next)) << next;
  EXPECT_NE(next, first) << "the next day in Japan";
  EXPECT_EQ(id_at(d + 2 * DAY - 1, "192.0.2.7"), next);
  EXPECT_NE(id_at(d + DAY, "192.0.2.8"), next) << "another origin on the next day";
}

// Without a secret to be had (here the limits file cannot be opened as a file) a board with
// origin=id still takes posts, and shows nothing of their posters; the log says why.
TEST(OriginId, WithoutASecretTheLineShowsNoOrigin) {
  board_dir dir;
  dir.write(BOARD, ID_BOARD);
  std::filesystem::create_directory(dir.file(".limits"));
  const cgi_response r = post(dir, {{"REMOTE_ADDR", "192.0.2.7"}, {"HTTP_USER_AGENT", "Mozilla/5.0 (Tst)"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(newest_origin(dir), "");
  EXPECT_EQ(dir.read(BOARD).find("192.0.2.7"), std::string::npos);
  EXPECT_EQ(dir.read(BOARD).find("Mozilla"), std::string::npos);
  EXPECT_NE(r.err.find("origin=id"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // interval= then counts every poster as one, as under origin=none.
  dir.write(BOARD, "interval=60\n" + ID_BOARD);
  ASSERT_EQ(post(dir, {{"REMOTE_ADDR", "192.0.2.7"}}).status, 0);
  const std::string before = dir.read(BOARD);
  const cgi_response other = post(dir, {{"REMOTE_ADDR", "198.51.100.1"}});
  EXPECT_EQ(dir.read(BOARD), before);
  EXPECT_NE(other.err.find("post refused by interval= from 198.51.100.1\n"), std::string::npos) << other.err;
}

// A board without origin= (or with origin=full) shows the host or address and the browser as it
// always did, and never needs the secret.
TEST(OriginId, BoardWithoutTheSettingShowsTheFullOrigin) {
  for (const std::string setting : {"", "origin=full\n", "origin=ID-ish\n"}) {
    board_dir dir;
    dir.write(BOARD, "title=t\n" + setting + "message lines:\n");
    post(dir, {{"REMOTE_ADDR", "192.0.2.7"}, {"REMOTE_HOST", "pc1.example"}, {"HTTP_USER_AGENT", "Mozilla/5.0"}});
    EXPECT_EQ(newest_origin(dir), "pc1.example &lt;- Mozilla/5.0") << setting;
    EXPECT_FALSE(dir.exists(".limits")) << setting;
  }
}

} // namespace
