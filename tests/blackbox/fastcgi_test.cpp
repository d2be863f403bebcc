// bbs.cgi as a FastCGI application: one long-lived process, started with a listening socket for
// standard input, answers request after request exactly as a CGI run of its own would, whoever
// sent the request before; a request that ends early leaves no descriptor, lock, temporary file
// or blocked signal behind; and the process ends itself at its bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "bbsctl_run.h"
#include "cgi_run.h"
#include "fastcgi_run.h"

namespace {

// A test that cannot run says so and stops.
#define SKIP_WITHOUT_FASTCGI()                                                                                         \
  do {                                                                                                                 \
    std::string why;                                                                                                   \
    if (!fastcgi_available(&why)) GTEST_SKIP() << why;                                                                 \
  } while (0)

const std::string BBS = "/cgi-bin/bbs.cgi";

std::string field(const std::string &page, const std::string &key) {
  const auto at = page.find(key);
  if (at == std::string::npos) return "(none)";
  return page.substr(at + key.size(), page.find('"', at + key.size()) - at - key.size());
}

std::string token_of(const std::string &page) { return field(page, "NAME=\"password\"\nVALUE=\""); }
std::string target_of(const std::string &page) { return field(page, "NAME=\"del_target\"\nVALUE=\""); }

cgi_request web(std::vector<std::string> words, std::map<std::string, std::string> env, std::string body = "") {
  cgi_request req;
  req.words = std::move(words);
  req.env = std::move(env);
  req.env.emplace("REMOTE_ADDR", "127.0.0.1");
  req.env.emplace("SCRIPT_NAME", BBS);
  if (!body.empty()) {
    req.env.emplace("REQUEST_METHOD", "POST");
    req.env.emplace("CONTENT_LENGTH", std::to_string(body.size()));
  }
  req.body = std::move(body);
  return req;
}

// The board files of the directory and their bytes.
std::map<std::string, std::string> boards_of(const board_dir &dir) {
  std::map<std::string, std::string> files;
  for (const auto &name : dir.list()) files[name] = dir.read(name);
  return files;
}

// Puts the boards back as they were; a board that is still the same is not touched, so that
// what a page's entity tag names of it (its inode, its time) stays the same too. The limits on
// password checks start afresh, as for a new directory, but for the site's secrets at the head of
// their file, which are made once for good: the posters' IDs of the day come from one of them.
void put_back(const board_dir &dir, const std::map<std::string, std::string> &files) {
  constexpr std::uintmax_t LIMITS_SECRETS = 64;
  if (dir.exists(".limits")) std::filesystem::resize_file(dir.file(".limits"), LIMITS_SECRETS);
  for (const auto &name : dir.list())
    if (files.count(name) == 0) std::filesystem::remove(dir.file(name));
  for (const auto &[name, content] : files)
    if (!dir.exists(name) || dir.read(name) != content) dir.write(name, content);
}

// The delete tokens of a list page, whose expiry is a second of the clock, masked.
std::string tokens_masked(const std::string &page) {
  const std::string key = "NAME=\"password\"\nVALUE=\"";
  std::string masked;
  size_t from = 0;
  for (auto at = page.find(key); at != std::string::npos; at = page.find(key, from)) {
    const auto end = page.find('"', at + key.size());
    if (end == std::string::npos) break;
    masked.append(page, from, at + key.size() - from).append(1, '@');
    from = end;
  }
  return masked.append(page, from);
}

// Sends the request through the FastCGI process and, from the same boards, through a CGI run of
// its own: the two answers, and the boards they leave, must be the same bytes. A request that
// writes a time into its page or its board (a token's expiry second, a message's minute) is sent
// again when the clock's second turned between the two; where it always turns (under memcheck, a
// login takes seconds), the tokens are compared without their expiry.
cgi_response same_as_cgi(const fastcgi_server &server, const board_dir &dir, const cgi_request &req) {
  const auto before = boards_of(dir);
  for (int attempt = 0;; attempt++) {
    const time_t start = time(nullptr);
    put_back(dir, before);
    const cgi_response fast = server.request(req);
    const auto fast_boards = boards_of(dir);
    put_back(dir, before);
    cgi_response cgi = run_cgi(dir, req);
    const bool same = fast.out == cgi.out && fast.err == cgi.err && fast_boards == boards_of(dir);
    const bool turned = time(nullptr) != start;
    if (same) return fast;
    if (turned && attempt < 3) continue;
    if (turned && tokens_masked(fast.out) == tokens_masked(cgi.out)) cgi.out = fast.out;
    EXPECT_EQ(fast.out, cgi.out) << "the page differs from a CGI run's";
    EXPECT_EQ(fast.err, cgi.err) << "standard error differs from a CGI run's";
    EXPECT_TRUE(fast_boards == boards_of(dir)) << "the boards differ from a CGI run's";
    return fast;
  }
}

// Long enough that a board's last change is older than any clock tick that stamps file times:
// the page read after it is kept.
void let_the_board_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// None of a visitor's own bytes may show in what another visitor gets.
void expect_none_of(const std::vector<std::string> &marks, const std::string &text, const std::string &what) {
  for (const auto &m : marks) EXPECT_EQ(text.find(m), std::string::npos) << what << " shows \"" << m << "\"";
}

// Two visitors on one process, their requests interleaved: Alice posts, logs in and deletes on a
// board of her own under another program name, another time zone and a cookie; Bob reads, posts
// and logs in on the default board. Every answer equals a CGI run's, and nothing of Alice's shows
// in anything that Bob gets or in Bob's board.
TEST(FastCgi, InterleavedVisitorsEachGetWhatACgiRunGives) {
  SKIP_WITHOUT_FASTCGI();
  {
    board_dir dir;
    run_cgi(dir, web({}, {}));
    dir.write("alice.ini", dir.read("vovadovu.ini"));
    fastcgi_server server(dir, {{"BBS_FASTCGI_MAX_RSS_KB", "1000000"}}, BBS_CGI);

    const std::string long_text = [] {
      std::string t;
      while (t.size() < 4000) t += "Q7alice-" + std::to_string(t.size()) + "-";
      return t;
    }();
    const std::map<std::string, std::string> alice = {
        {"REMOTE_ADDR", "10.7.7.7"},
        {"REMOTE_HOST", "alice.q7.example"},
        {"HTTP_USER_AGENT", "AliceAgent/7"},
        {"SCRIPT_NAME", "/cgi-bin/alice.cgi"},
        {"TZ", "Pacific/Kiritimati"},
        {"HTTP_COOKIE", "vovadovu=[name]%41%6c%69%63%65Q7+[email]%71%37+[homepage]%68%74%74%70%3a%2f%2fq7"},
    };
    const std::map<std::string, std::string> bob = {{"REMOTE_ADDR", "10.2.2.2"}, {"HTTP_USER_AGENT", "Bob/1"}};
    // No mark as short as two letters: the delete forms' line digests are letters and digits
    // that change with the minute, and one of them held "Q7" now and then.
    const std::vector<std::string> marks = {"QQQQQQQQ", "Q7alice", "alice", "Alice", "10.7.7.7", "Kiritimati"};
    std::vector<cgi_response> bobs;
    auto as_bob = [&](std::vector<std::string> words, const std::string &body = "",
                      std::map<std::string, std::string> env = {}) {
      env.insert(bob.begin(), bob.end());
      bobs.push_back(same_as_cgi(server, dir, web(std::move(words), env, body)));
      return bobs.back();
    };
    auto as_alice = [&](std::vector<std::string> words, const std::string &body = "") {
      return same_as_cgi(server, dir, web(std::move(words), alice, body));
    };
    const std::string alice_post = "name=AliceQ7&email=q7%40alice.example&homepage=http%3A%2F%2Falice.q7.example%2F"
                                   "&message=" +
                                   long_text + "&cookie=haveit";

    as_bob({});
    EXPECT_NE(as_alice({"post", "alice"}, alice_post).out.find("Set-Cookie: vovadovu="), std::string::npos);
    as_bob({"post"}, "name=Bob&email=&homepage=&message=hello+from+Bob&cookie=havenotit");
    // The longest body that is read, all of Alice's bytes, then the shortest of Bob's posts: what
    // the form buffers hold of hers must not become his.
    as_alice({"post", "alice"}, std::string("message=").append(65500, 'Q').append("Q7alice"));
    as_bob({"post"}, "message=x");
    as_alice({"alice"});
    as_bob({});
    as_bob({"post"}, "name=Bob&email=&homepage=http%3A%2F%2F&message=again&cookie=haveit");

    // Alice sets her board's password and logs in; Bob, in between, logs in on his.
    const auto changed =
        server.request(web({"admin", "alice"}, alice, "password=&c_password1=alicepw&c_password2=alicepw"));
    EXPECT_NE(changed.out.find("password was changed"), std::string::npos) << changed.out;
    as_bob({"admin"});
    const auto list = as_alice({"admin", "alice"}, "password=alicepw&c_password1=&c_password2=");
    const std::string alice_token = token_of(list.out);
    EXPECT_GT(alice_token.size(), 20u) << list.out;
    const auto bob_list = as_bob({"admin"}, "password=&c_password1=&c_password2=");
    EXPECT_NE(token_of(bob_list.out), alice_token);
    as_bob({"admin"}, "password=wrong&c_password1=&c_password2=");
    as_alice({"admin", "alice"}, "password=" + alice_token + "&del_target=" + target_of(list.out));
    as_bob({"admin"}, "password=" + alice_token + "&del_target=" + target_of(bob_list.out));

    // Bob's other requests: pictures, the cookie removal, a bad request, a board's unchanged copy.
    as_bob({"bg.gif"});
    as_bob({"rmcookie"});
    as_bob({"post", "a/b"});
    as_bob({"nosuchboard"});
    as_alice({"alice"});
    const auto page = as_bob({});
    const std::string etag = std::string("\"").append(field(page.out, "ETag: \"")).append("\"");
    EXPECT_EQ(as_bob({}, "", {{"HTTP_IF_NONE_MATCH", etag}}).out.rfind("Status: 304", 0), 0u);

    std::vector<std::string> all_marks = marks;
    all_marks.push_back(alice_token);
    for (const auto &r : bobs) {
      if (r.out.starts_with("Content-type: image/")) continue; // a picture's bytes are not text
      expect_none_of(all_marks, r.out + r.err, "a page of Bob's");
    }
    expect_none_of(all_marks, dir.read("vovadovu.ini"), "Bob's board");
  }
}

// Every kind of request, each ending the way it ends (most of them early, through the page that
// ends the request), many times over on one process: the process holds no more descriptors than
// before, no lock, no blocked signal and no temporary file, and a CGI post gets the board at once.
TEST(FastCgi, RequestsThatEndEarlyLeaveNothingBehind) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  fastcgi_server server(dir);
  const std::vector<cgi_request> kinds = {
      web({}, {}),
      web({"post"}, {}, "name=a&email=b&homepage=c&message=d&cookie=haveit"),
      web({"post"}, {}, std::string("message=").append(7000, 'x')), // refused: too long
      web({"post", "nosuch"}, {}, "message=x"),                     // a named board that is not there
      web({"admin"}, {}),
      web({"admin"}, {}, "password=&c_password1=&c_password2="),
      web({"admin"}, {}, "password=bad&del_target=x"),
      web({"admin"}, {}, "a=1&b=2&c=3&d=4&e=5"),
      web({"rmcookie"}, {}),
      web({"side.gif"}, {}),
      web({"a", "b", "c"}, {}),
      web({}, {{"QUERY_STRING", std::string(70000, 'q')}}), // too long for the words
      [] {
        cgi_request banner; // no REMOTE_ADDR: the version banner
        banner.words = {"post"};
        return banner;
      }(),
  };
  for (const auto &req : kinds) server.request(req); // once, so that everything is set up
  // and the board page kept, which holds its board file open (a board just written is not kept).
  let_the_board_settle();
  server.request(kinds[0]);
  const int descriptors = server.descriptors();
  for (int round = 0; round < 5; round++)
    for (const auto &req : kinds) EXPECT_EQ(server.request(req).status, 0);
  EXPECT_LE(server.descriptors(), descriptors); // (memcheck closes one of its own meanwhile)
  EXPECT_FALSE(server.holds_locks());
  EXPECT_EQ(server.blocked_signals(), "0000000000000000");
  for (const auto &name : dir.list()) EXPECT_FALSE(name.ends_with(".tmp")) << name;

  // A lock left behind would keep this post out for the bounded wait and then answer busy.
  const auto post = run_cgi(dir, web({"post"}, {}, "name=after&email=&homepage=&message=the+last&cookie=havenotit"));
  EXPECT_NE(dir.read("vovadovu.ini").find("the last"), std::string::npos) << post.out;
}

// A board held by another writer for longer than the bounded wait: the request ends with the busy
// page, the process goes on, and neither the lock nor the wait's timer stays with it.
TEST(FastCgi, BusyBoardEndsTheRequestAndTheProcessGoesOn) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  fastcgi_server server(dir);
  const int descriptors = (server.request(web({}, {})), server.descriptors());
  {
    const int fd = open(dir.file("vovadovu.ini").c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const auto busy = server.request(web({"post"}, {}, "message=held"));
    EXPECT_NE(busy.out.find(sjis("ただいま混み合っています")), std::string::npos) << busy.out;
    close(fd);
  }
  EXPECT_LE(server.descriptors(), descriptors);
  EXPECT_FALSE(server.holds_locks());
  EXPECT_EQ(server.blocked_signals(), "0000000000000000");
  same_as_cgi(server, dir, web({"post"}, {}, "message=free+again"));
  EXPECT_NE(dir.read("vovadovu.ini").find("free again"), std::string::npos);
}

// What a request writes to standard error goes to its own error stream, which the web server
// logs beside the request: a refused post's log line, as a CGI run writes it.
TEST(FastCgi, StandardErrorGoesToTheRequestsOwnStream) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  dir.write("vovadovu.ini", dir.read("vovadovu.ini") + "deny=spam\n");
  fastcgi_server server(dir);
  const auto refused = same_as_cgi(server, dir, web({"post"}, {}, "message=spam"));
  EXPECT_NE(refused.err.find("post refused by deny="), std::string::npos) << refused.err;
  EXPECT_EQ(server.take_process_err(), "");
}

// The process ends by itself, with status 0, once it has served its bound of requests, or after
// the request that took its resident memory past its bound; a process manager starts another.
TEST(FastCgi, ProcessEndsAtItsBounds) {
  SKIP_WITHOUT_FASTCGI();
  {
    board_dir dir;
    fastcgi_server server(dir, {{"BBS_FASTCGI_REQUESTS", "3"}});
    for (int k = 0; k < 3; k++) EXPECT_NE(server.request(web({}, {})).out.find("<FORM"), std::string::npos);
    const int status = server.wait_for_exit(5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  {
    board_dir dir;
    fastcgi_server server(dir, {{"BBS_FASTCGI_MAX_RSS_KB", "1"}});
    EXPECT_NE(server.request(web({}, {})).out.find("<FORM"), std::string::npos);
    const int status = server.wait_for_exit(5000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(server.take_process_err().find("passed the bound of 1 KiB"), std::string::npos);
  }
}

// spawn-fcgi, the process manager of Debian's spawn-fcgi, starts it on a socket of its own by its
// absolute path (from which it takes the board directory) and it serves from there.
TEST(FastCgi, SpawnFcgiStartsIt) {
  SKIP_WITHOUT_FASTCGI();
  if (access("/usr/bin/spawn-fcgi", X_OK) != 0) GTEST_SKIP() << "spawn-fcgi is missing (apt-get install spawn-fcgi)";
  board_dir dir;
  run_cgi(dir, web({}, {}));
  if (!std::filesystem::is_symlink(dir.file("bbs.cgi"))) std::filesystem::create_symlink(BBS_CGI, dir.file("bbs.cgi"));
  char templ[] = "/tmp/bbs-spawn-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string socket = std::string(templ) + "/socket";
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL); // a test that is killed takes it along
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl("/usr/bin/spawn-fcgi", "spawn-fcgi", "-n", "-s", socket.c_str(), "--", dir.file("bbs.cgi").c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  for (int k = 0; k < 500 && access(socket.c_str(), F_OK) != 0; k++) usleep(10000);
  const std::string cgi_fcgi = "/usr/bin/cgi-fcgi";
  auto request = [&](const cgi_request &req) {
    std::map<std::string, std::string> env = req.env;
    if (!req.words.empty()) env["QUERY_STRING"] = words_as_query(req.words);
    return run_program(cgi_fcgi, {"-bind", "-connect", socket}, env, req.body);
  };
  for (const auto &req : {web({}, {}), web({"admin"}, {}), web({"bg.gif"}, {})})
    EXPECT_EQ(request(req).out, run_cgi(dir, req).out);
  request(web({"post"}, {}, "name=s&email=&homepage=&message=spawned&cookie=havenotit"));
  EXPECT_NE(dir.read("vovadovu.ini").find("spawned"), std::string::npos);
  kill(pid, SIGTERM);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  std::filesystem::remove_all(templ);
}

// The cookie's expiry is reckoned in each request's own zone. The process puts a request's zone
// into its environment only when it differs from the last one's (the one cache that crosses
// requests): zones 25 hours apart, and none, one after the other, must each give the expiry that a
// CGI run in that zone gives, whether the zone was the last request's or not.
TEST(FastCgi, EachRequestsCookieExpiresInItsOwnZone) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  fastcgi_server server(dir);
  const std::string post = "name=Z&email=&homepage=http%3A%2F%2F&message=zone&cookie=haveit";
  std::set<std::string> expiries;
  for (const char *zone : {"Pacific/Kiritimati", "Pacific/Kiritimati", "Pacific/Pago_Pago", "", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(zone);
    std::map<std::string, std::string> env = {{"REMOTE_ADDR", "10.1.1.1"}};
    if (zone[0] != '\0') env["TZ"] = zone;
    const cgi_response r = same_as_cgi(server, dir, web({"post"}, env, post));
    const size_t at = r.out.find("expires=");
    ASSERT_NE(at, std::string::npos) << r.out;
    expiries.insert(r.out.substr(at, r.out.find(';', at) - at));
  }
  EXPECT_GE(expiries.size(), 2u) << "the zones should give different days";
}

// Whether the process holds the file at path open (a kept page holds its board file).
bool holds_open(const fastcgi_server &server, const std::string &path) {
  const std::string fds = "/proc/" + std::to_string(server.pid()) + "/fd";
  const auto wanted = std::filesystem::canonical(path);
  for (const auto &fd : std::filesystem::directory_iterator(fds)) {
    std::error_code error;
    if (std::filesystem::read_symlink(fd.path(), error) == wanted) return true;
  }
  return false;
}

std::string post_of(const std::string &message) {
  return "name=keeper&email=&homepage=&message=" + message + "&cookie=havenotit";
}

// Writes content over the file's bytes from its start without truncating it (the way an editor
// that saves in place does) and puts its times back: only its change time can tell.
void write_in_place_keeping_times(const std::string &path, const std::string &content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  ASSERT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

// The board's bytes with its last "was" changed into "now", of the same length.
std::string with_changed(const board_dir &dir, const std::string &was, const std::string &now) {
  std::string board = dir.read("vovadovu.ini");
  const auto at = board.rfind(was);
  EXPECT_NE(at, std::string::npos) << was;
  if (at != std::string::npos) board.replace(at, was.size(), now);
  return board;
}

} // namespace

// A process keeps the board page it made, and serves it as long as the board is the file it was
// made from: every kind of change, by anyone, shows at the next request, as a CGI run gives it,
// including a hand edit of the same size whose times are put back and a file of the same size
// and times renamed into the board's place.
TEST(KeptPages, EveryChangeOfTheBoardShowsAtOnce) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  const fastcgi_server server(dir);
  const fastcgi_server other(dir);
  const std::string board = dir.file("vovadovu.ini");
  struct change {
    const char *what;
    std::string shows;
    std::function<void()> make;
  };
  const std::vector<change> changes = {
      {"a post through the same process", "samefcgi", [&] { server.request(web({"post"}, {}, post_of("samefcgi"))); }},
      {"a post through another process", "otherfcgi", [&] { other.request(web({"post"}, {}, post_of("otherfcgi"))); }},
      {"a post of a CGI run", "cgirun", [&] { run_cgi(dir, web({"post"}, {}, post_of("cgirun"))); }},
      {"bbsctl set", "Kept board title",
       [&] {
         bbsctl({"set", dir.path(), "title", "Kept board title"});
       }},
      {"an edit in place of the same size, its times put back", "handed",
       [&] { write_in_place_keeping_times(board, with_changed(dir, "cgirun", "handed")); }},
      {"a file of the same size and times renamed over it", "turned",
       [&] {
         struct stat st {};
         ASSERT_EQ(stat(board.c_str(), &st), 0);
         dir.write("new.tmp", with_changed(dir, "handed", "turned"));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, dir.file("new.tmp").c_str(), times, 0), 0);
         ASSERT_EQ(rename(dir.file("new.tmp").c_str(), board.c_str()), 0);
       }},
  };
  for (const auto &c : changes) {
    let_the_board_settle();
    server.request(web({}, {}));
    EXPECT_TRUE(holds_open(server, board)) << c.what << ": the page before it was not kept";
    c.make();
    const auto kept = server.request(web({}, {}));
    EXPECT_EQ(kept.out, run_cgi(dir, web({}, {})).out) << c.what;
    EXPECT_NE(kept.out.find(c.shows), std::string::npos) << c.what;
  }
}

// Two rewrites in place of the same size within one tick of the clock that stamps file times
// (and the modification time put back, so that only the change time could differ): the page
// read between them must not be served after the second. Kernels before 6.13 stamp every change
// from the coarse tick; later ones stamp a change finely once its file's times have been looked
// at, so there the rule that guards this (board_settled) is pinned by its own table too.
TEST(KeptPages, TwoSameSizeRewritesWithinOneTickAreBothSeen) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  run_cgi(dir, web({"post"}, {}, post_of("version-A")));
  const fastcgi_server server(dir);
  const std::string board = dir.file("vovadovu.ini");
  const std::string a = dir.read("vovadovu.ini");
  const std::string b = with_changed(dir, "version-A", "version-B");
  for (int round = 0; round < 200; round++) {
    const bool second = round % 2 == 1;
    write_in_place_keeping_times(board, second ? b : a);
    const auto page = server.request(web({}, {}));
    ASSERT_NE(page.out.find(second ? "version-B" : "version-A"), std::string::npos) << "round " << round;
  }
}

// A kept page is made while serving one visitor and served to others: each gets the form refilled
// from their own cookie, as a CGI run gives it, and nothing of another visitor's.
TEST(KeptPages, EachVisitorGetsOnlyTheirOwnRememberedValues) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  const fastcgi_server server(dir);
  const std::vector<std::map<std::string, std::string>> visitors = {
      {{"HTTP_COOKIE", "vovadovu=[name]KeepA+[email]keepa%40a.example+[homepage]http%3a%2f%2fkeepa.example"}},
      {{"HTTP_COOKIE", "vovadovu=[name]KeepB"}},
      {},
      {{"HTTP_COOKIE", "other=1; vovadovu=[homepage]http%3a%2f%2fkeepc.example"}},
  };
  let_the_board_settle();
  for (int round = 0; round < 2; round++) {
    for (const auto &env : visitors) {
      const auto page = server.request(web({}, env));
      EXPECT_EQ(page.out, run_cgi(dir, web({}, env)).out);
      EXPECT_TRUE(holds_open(server, dir.file("vovadovu.ini")));
      const std::string cookie = env.count("HTTP_COOKIE") != 0 ? env.at("HTTP_COOKIE") : "";
      for (const std::string mark : {"KeepA", "keepa", "KeepB", "keepc"})
        if (cookie.find(mark) == std::string::npos) {
          EXPECT_EQ(page.out.find(mark), std::string::npos) << mark;
        }
    }
  }
}

// A page whose refilled fields cannot be placed (the stream cannot tell where it is) is served
// as made, as a CGI run gives it, and not kept.
TEST(KeptPages, APageWhoseFieldsCannotBePlacedIsServedAsMadeAndNotKept) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  const fastcgi_server server(dir, {{"LD_PRELOAD", FAILING_FTELL}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                              BBS_CGI_DYNAMIC);
  const std::map<std::string, std::string> visitor = {{"HTTP_COOKIE", "vovadovu=[name]KeepA+[email]keepa%40a.example"}};
  let_the_board_settle();
  for (int round = 0; round < 2; round++) {
    const auto page = server.request(web({}, visitor));
    EXPECT_EQ(page.out, run_cgi(dir, web({}, visitor)).out) << round;
    EXPECT_FALSE(holds_open(server, dir.file("vovadovu.ini"))) << round;
  }
}

// More boards than the process keeps, each page larger than a tenth of the bound: every page is
// still the board's, and the process holds no more board files open than it keeps pages, and
// stays within its memory bound.
TEST(KeptPages, ManyBoardsStayWithinTheBounds) {
  SKIP_WITHOUT_FASTCGI();
  board_dir dir;
  run_cgi(dir, web({}, {}));
  std::string board = dir.read("vovadovu.ini");
  for (int m = 0; m < 50; m++) board += "*" + std::string(4000, static_cast<char>('a' + m % 26)) + "\n";
  std::vector<std::string> names;
  for (int b = 0; b < 20; b++) {
    names.push_back("many" + std::to_string(b));
    dir.write(names.back() + ".ini", board);
  }
  fastcgi_server server(dir, {{"BBS_FASTCGI_PAGES_KB", "2048"}});
  let_the_board_settle();
  const int before = server.descriptors();
  for (int round = 0; round < 2; round++) {
    for (const auto &name : names) {
      const auto page = server.request(web({name}, {}));
      ASSERT_GT(page.out.size(), 200000u);
      EXPECT_EQ(page.out, run_cgi(dir, web({name}, {})).out) << name;
    }
  }
  EXPECT_LE(server.descriptors(), before + 16);
  EXPECT_EQ(server.take_process_err().find("resident memory"), std::string::npos);
}
