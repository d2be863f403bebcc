// The state check: a process that serves request after request must start each one exactly as a
// new process would. This program serves a sequence of requests in one process, through the same
// serve_request as the FastCGI loop (every mode, and requests that fail, end mid-body, are
// refused or wait out a lock), and before each one compares the value of every writable variable
// of the program's modules with its value at the start of the first request.
//
//   state_check LIBBBSCORE.a TABLE
//
// The variables are found by nm: those of the library's objects, at their addresses in this
// executable. TABLE (tools/request_state.txt) names the only ones allowed to differ: scratch
// buffers that every use writes before it reads, the caches of the process whose hit and miss
// give the same bytes, and what the process makes once and keeps. Each scratch buffer is filled
// with a byte that no page or board holds before every request, so that a buffer wrongly called
// scratch shows as that byte in an answer or a board.
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/request.h"
#include "base/state.h"
#include "entry/dispatch.h"
#include "pages/page_cache.h"

namespace {

constexpr unsigned char CHECK_SENTINEL = 0xFD; // no Shift_JIS byte, so no page or board holds it

struct check_variable {
  std::string name;
  std::string object; // the library object that defines it
  uintptr_t at = 0;
  size_t size = 0;
  std::string kind; // "", or the table's scratch, cache or process
};

std::vector<check_variable> check_variables;
int check_failures;

std::string strip_anonymous(std::string name) {
  const std::string anon = "(anonymous namespace)::";
  for (size_t at; (at = name.find(anon)) != std::string::npos;) name.erase(at, anon.size());
  return name;
}

std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

bool is_sanitizer_symbol(const std::string &name) {
  const std::string bare = name.substr(name.find_first_not_of('_'));
  for (const char *prefix : {"odr_asan", "asan", "ubsan", "sancov"})
    if (bare.rfind(prefix, 0) == 0) return true;
  return false;
}

// name -> the objects of the library that define a writable variable of that name.
std::map<std::string, std::set<std::string>> library_variables(const std::string &archive) {
  std::map<std::string, std::set<std::string>> found;
  std::istringstream in(run("nm -C --defined-only '" + archive + "'"));
  std::string object;
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 3 && line.compare(line.size() - 3, 3, ".o:") == 0) {
      object = line.substr(0, line.size() - 3);
      continue;
    }
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type) || type.size() != 1 || strchr("bBdD", type[0]) == nullptr) continue;
    std::getline(fields >> std::ws, name);
    if (!is_sanitizer_symbol(name)) found[strip_anonymous(name)].insert(object);
  }
  return found;
}

uintptr_t load_bias() {
  uintptr_t bias = 0;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        *static_cast<uintptr_t *>(data) = info->dlpi_addr;
        return 1; // the first is the program itself
      },
      &bias);
  return bias;
}

bool find_variables(const std::string &archive, const std::string &table) {
  const auto library = library_variables(archive);
  std::map<std::string, std::string> kinds;
  std::ifstream t(table);
  for (std::string line; std::getline(t, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string kind, name;
    if (!(fields >> kind)) continue;
    std::getline(fields >> std::ws, name);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (kind != "scratch" && kind != "cache" && kind != "process") {
      fprintf(stderr, "state_check: %s: \"%s\" is no kind (scratch, cache or process)\n", table.c_str(), kind.c_str());
      return false;
    }
    kinds[name] = kind;
  }
  const uintptr_t bias = load_bias();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  std::istringstream in(run(std::string("nm -C -S --defined-only '") + self + "'"));
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string address, size, type, name;
    if (!(fields >> address >> size >> type) || type.size() != 1 || strchr("bBdD", type[0]) == nullptr) continue;
    std::getline(fields >> std::ws, name);
    name = strip_anonymous(name);
    const auto hit = library.find(name);
    if (hit == library.end()) continue;
    check_variable v;
    v.name = name;
    v.object = *hit->second.begin();
    v.at = bias + std::stoull(address, nullptr, 16);
    v.size = std::stoull(size, nullptr, 16);
    const auto kind = kinds.find(name);
    if (kind != kinds.end()) v.kind = kind->second;
    seen.insert(name);
    check_variables.push_back(v);
  }
  for (const auto &[name, kind] : kinds) {
    if (seen.count(name) == 0) {
      fprintf(stderr, "state_check: %s names %s, which the program does not have\n", table.c_str(), name.c_str());
      return false;
    }
  }
  if (check_variables.size() < 10) {
    fprintf(stderr, "state_check: found %zu variables of %s: is nm there?\n", check_variables.size(), archive.c_str());
    return false;
  }
  return true;
}

using check_snapshot = std::vector<std::string>;

check_snapshot take_snapshot() {
  check_snapshot s;
  for (const check_variable &v : check_variables)
    s.emplace_back(v.kind.empty() ? std::string(reinterpret_cast<const char *>(v.at), v.size) : std::string());
  return s;
}

void fill_scratch() {
  for (const check_variable &v : check_variables)
    if (v.kind == "scratch") memset(reinterpret_cast<void *>(v.at), CHECK_SENTINEL, v.size);
}

// ---- the requests -----------------------------------------------------------------------------

std::string check_dir;
std::string check_argv0;

struct check_request {
  std::string name;
  std::vector<std::string> env; // beside REMOTE_ADDR and SCRIPT_NAME, which every request has
  std::string body;
  bool remote_addr = true;
};

struct check_body {
  const std::string *bytes;
  size_t at;
};

ssize_t read_check_body(void *source, char *buf, size_t n) {
  auto *b = static_cast<check_body *>(source);
  const size_t left = b->bytes->size() - b->at;
  const size_t k = n < left ? n : left;
  memcpy(buf, b->bytes->data() + b->at, k);
  b->at += k;
  return static_cast<ssize_t>(k);
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

int open_descriptors() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n;
}

// The empty request that every comparison starts: the same io each time, so that the record's
// streams and variables are the same too.
char *check_no_environment[] = {nullptr};
request_io empty_io() {
  request_io io;
  io.environment = check_no_environment;
  io.out = stdout;
  io.err = stderr;
  return io;
}

void fail(const std::string &what) {
  fprintf(stderr, "state_check: %s\n", what.c_str());
  check_failures++;
}

// Serves one request and returns its answer.
std::string serve(const check_request &r) {
  std::vector<std::string> env = r.env;
  if (r.remote_addr) env.emplace_back("REMOTE_ADDR=127.0.0.1");
  env.emplace_back("SCRIPT_NAME=/bbs.cgi");
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char *out_bytes = nullptr;
  size_t out_size = 0;
  char *err_bytes = nullptr;
  size_t err_size = 0;
  FILE *out = open_memstream(&out_bytes, &out_size);
  FILE *err = open_memstream(&err_bytes, &err_size);
  check_body body{&r.body, 0};
  request_io io;
  io.environment = envp.data();
  io.out = out;
  io.err = err;
  io.read_body = read_check_body;
  io.source = &body;
  serve_request(io, check_argv0.c_str());
  fclose(out);
  fclose(err);
  std::string answer(out_bytes, out_size);
  free(out_bytes);
  free(err_bytes);
  return answer;
}

std::string header(const std::string &answer, const std::string &name) {
  const size_t at = answer.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 3;
  return answer.substr(from, answer.find('\n', from) - from);
}

// The value of the first hidden field of that name in a page.
std::string field(const std::string &page, const std::string &name) {
  const std::string key = "NAME=\"" + name + "\"\nVALUE=\"";
  const size_t at = page.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return page.substr(from, page.find('"', from) - from);
}

std::string percent(const std::string &s) {
  std::string out;
  char hex[4];
  for (const unsigned char c : s) {
    snprintf(hex, sizeof hex, "%%%02X", c);
    out += hex;
  }
  return out;
}

std::string post_body(const std::string &name, const std::string &message) {
  return "name=" + percent(name) + "&email=&homepage=http%3A%2F%2F&message=" + percent(message) + "&cookie=haveit";
}

std::string length_of(const std::string &body) { return "CONTENT_LENGTH=" + std::to_string(body.size()); }

std::string query(const std::string &words) { return "QUERY_STRING=" + words; }

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: state_check LIBBBSCORE.a TABLE\n", stderr);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  if (!find_variables(argv[1], argv[2])) return 1;

  char tmpl[] = "/tmp/bbs-state-check.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  check_dir = tmpl;
  check_argv0 = check_dir + "/bbs.cgi";
  const std::string board = check_dir + "/vovadovu.ini";
  const std::string ruled = check_dir + "/ruled.ini";
  const std::string linked = check_dir + "/linked.ini";

  page_cache_start(2048 * 1024); // as the FastCGI loop keeps pages
  serving_many_requests = true;
  request_begin(empty_io());
  const check_snapshot fresh = take_snapshot();
  const int fresh_fds = open_descriptors();

  // The requests, each a function of what the ones before it answered (a delete needs the token
  // of a login's page).
  std::string last;
  std::string etag;
  std::string token;
  std::string target;
  const std::string hello = post_body("\x8E\x52\x93\x63", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD");
  const std::string login = "password=&c_password1=&c_password2=";
  std::vector<std::pair<std::string, std::function<check_request()>>> steps;
  auto add = [&](const std::string &name, std::function<check_request()> make) { steps.emplace_back(name, make); };
  add("board page (the default board is made)", [&] { return check_request{"", {}, ""}; });
  add("board page its browser holds", [&] { return check_request{"", {"HTTP_IF_NONE_MATCH=" + etag}, ""}; });
  add("picture", [&] { return check_request{"", {query("pokko.gif")}, ""}; });
  add("post, its cookie reckoned in a far zone", [&] {
    return check_request{"", {query("post"), length_of(hello), "TZ=Pacific/Kiritimati", "HTTP_COOKIE=x=1"}, hello};
  });
  add("post, no zone", [&] { return check_request{"", {query("post"), length_of(hello)}, hello}; });
  add("post cut off in its body", [&] {
    return check_request{"", {query("post"), "CONTENT_LENGTH=5000"}, hello.substr(0, 20)};
  });
  add("post of nothing", [&] { return check_request{"", {query("post"), "CONTENT_LENGTH=0"}, ""}; });
  add("post too long to read", [&] {
    return check_request{"", {query("post"), "CONTENT_LENGTH=70000"}, std::string(70000, 'a')};
  });
  add("post refused by the board's rules", [&] {
    write_file(ruled, "title=r\ndeny=spam\nlinks_max=0\nmessage lines:\n");
    const std::string spam = post_body("a", "spam http://x.example/");
    return check_request{"", {query("post+ruled"), length_of(spam)}, spam};
  });
  add("post that cannot be written (file size limit)", [&] {
    const rlimit small{4096, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string big = post_body("a", std::string(5000, 'b'));
    return check_request{"", {query("post"), length_of(big)}, big};
  });
  add("post rewritten in place (the board has a second name)", [&] {
    write_file(linked, read_file(board));
    link(linked.c_str(), (check_dir + "/second-name").c_str());
    return check_request{"", {query("post+linked"), length_of(hello)}, hello};
  });
  add("post to a board held by another writer", [&] {
    return check_request{"", {query("post"), length_of(hello)}, hello};
  });
  add("post to a board that is not there", [&] {
    return check_request{"", {query("post+nosuch"), length_of(hello)}, hello};
  });
  add("administration entrance", [&] { return check_request{"", {query("admin"), "CONTENT_LENGTH=0"}, ""}; });
  add("login and password change", [&] {
    const std::string change = "password=&c_password1=pw&c_password2=pw";
    return check_request{"", {query("admin"), length_of(change)}, change};
  });
  add("login with a wrong password", [&] {
    const std::string wrong = "password=nope&c_password1=&c_password2=";
    return check_request{"", {query("admin"), length_of(wrong)}, wrong};
  });
  add("login", [&] {
    const std::string right = "password=pw&c_password1=&c_password2=";
    return check_request{"", {query("admin"), length_of(right)}, right};
  });
  add("deletion", [&] {
    const std::string del = "password=" + token + "&del_target=" + target;
    return check_request{"", {query("admin"), length_of(del)}, del};
  });
  add("deletion with a wrong token", [&] {
    const std::string del = "password=1x00&del_target=" + target;
    return check_request{"", {query("admin"), length_of(del)}, del};
  });
  add("unexpected administration form", [&] {
    const std::string odd = "a=1&b=2&c=3&d=4&e=5";
    return check_request{"", {query("admin"), length_of(odd)}, odd};
  });
  add("cookie removal", [&] { return check_request{"", {query("rmcookie")}, ""}; });
  add("bad words", [&] { return check_request{"", {query("a+b+c")}, ""}; });
  add("a word with a NUL byte", [&] { return check_request{"", {query("admin+b1%00x")}, ""}; });
  add("no REMOTE_ADDR", [&] {
    check_request r{"", {}, ""};
    r.remote_addr = false;
    return r;
  });
  add("board page once more", [&] { return check_request{"", {}, ""}; });
  // A board whose last change is older than a clock tick is kept, and then served as kept.
  add("board page of a settled board", [&] {
    usleep(50000);
    return check_request{"", {}, ""};
  });
  add("board page as kept", [&] { return check_request{"", {}, ""}; });

  int holder = -1;
  for (size_t k = 0; k < steps.size(); k++) {
    const std::string &name = steps[k].first;
    check_request r = steps[k].second();
    if (name == "post to a board held by another writer") {
      holder = open(board.c_str(), O_RDONLY | O_CLOEXEC);
      flock(holder, LOCK_EX);
    }
    fill_scratch();
    last = serve(r);
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &none);
    if (holder >= 0) {
      close(holder);
      holder = -1;
    }
    if (k == 0) etag = header(last, "ETag");
    if (name == "login") {
      token = field(last, "password");
      target = field(last, "del_target");
      if (token.empty() || target.empty()) fail(name + ": the page holds no delete form");
    }
    const bool picture = last.find("Content-type: image/") == 0; // its bytes may be any bytes
    if (!picture && last.find(static_cast<char>(CHECK_SENTINEL)) != std::string::npos)
      fail(name + ": the answer holds a byte of a scratch buffer filled before the request");
    for (const char *b : {"vovadovu.ini", "ruled.ini", "linked.ini"}) {
      if (read_file(check_dir + "/" + b).find(static_cast<char>(CHECK_SENTINEL)) != std::string::npos)
        fail(name + ": " + b + " holds a byte of a scratch buffer filled before the request");
    }

    request_begin(empty_io());
    const check_snapshot now = take_snapshot();
    int differ = 0;
    for (size_t v = 0; v < check_variables.size(); v++) {
      if (now[v] == fresh[v]) continue;
      const check_variable &var = check_variables[v];
      size_t at = 0;
      while (now[v][at] == fresh[v][at]) at++;
      fail(name + ": " + var.name + " (" + var.object + ") differs from a new process's from byte " +
           std::to_string(at) + " of " + std::to_string(var.size));
      differ++;
    }
    // Each kept page holds its board file open; nothing else may stay open.
    const int fds = open_descriptors() - static_cast<int>(page_cache_held());
    if (fds != fresh_fds)
      fail(name + ": " + std::to_string(fds) + " descriptors open besides the kept pages', a new process has " +
           std::to_string(fresh_fds));
    printf("%-58s %s\n", name.c_str(), differ == 0 ? "as a new process" : "DIFFERS");
  }
  // Leave nothing behind.
  run("rm -rf '" + check_dir + "'");
  printf("%zu variables compared after each of %zu requests; %d failures\n", check_variables.size(), steps.size(),
         check_failures);
  return check_failures == 0 ? 0 : 1;
}
