// Runs the real bbs.cgi in a temporary board directory (see cgi_run.h).
#include "cgi_run.h"

#include "fastcgi_run.h"
#include "iconv_text.h"
#include "launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

board_dir::board_dir() {
  const char *base = getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/bbs-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

board_dir::~board_dir() {
  end_fastcgi_for(*this);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void board_dir::write(const std::string &name, const std::string &content) const {
  std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
  f << content;
}

std::string board_dir::read(const std::string &name) const {
  std::ifstream f(file(name), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool board_dir::exists(const std::string &name) const { return access(file(name).c_str(), F_OK) == 0; }

std::vector<std::string> board_dir::list() const {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(path_)) {
    // The link that a memcheck run puts beside the boards is not the program's doing.
    if (e.path().filename() == "bbs.cgi" && e.is_symlink()) continue;
    // Nor is the file of the limits on password checks, kept beside the boards for good, nor the
    // lock file that queues a board's writers (".NAME.ini.lock"), kept beside its board.
    const std::string name = e.path().filename().string();
    if (name == ".limits") continue;
    const std::string lock = ".lock";
    if (name.size() > 1 + lock.size() && name[0] == '.' && name.ends_with(".ini" + lock) &&
        exists(name.substr(1, name.size() - 1 - lock.size())))
      continue;
    names.push_back(name);
  }
  return names;
}

std::string slurp(int fd) {
  std::string s;
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

namespace {

// Runs the file at exec_path with the argument vector args (args[0] as given, which need not
// name exec_path), exactly the environment env, input on standard input, in dir when not empty,
// and in a session of its own when asked; collects its output and exit status.
cgi_response spawn(const std::string &exec_path, std::vector<std::string> args,
                   const std::map<std::string, std::string> &env, const std::string &input, const std::string &dir,
                   bool new_session) {
  process p;
  p.path = exec_path;
  p.argv = std::move(args);
  p.env = env;
  p.input = input;
  p.dir = dir;
  p.new_session = new_session;
  running r = start_process(p);
  return finish(r);
}

} // namespace

bool under_memcheck() { return getenv("BBS_TEST_VALGRIND") != nullptr; }

cgi_response run_cgi(const board_dir &dir, const cgi_request &req) {
  // Under BBS_TEST_FASTCGI_RUN every request that FastCGI can carry goes to the one FastCGI
  // process of its board directory instead (fastcgi_run.h), for the same bytes.
  if (const fastcgi_server *server = fastcgi_for(dir, req)) return server->request(req);
  const std::string argv0 = req.argv0.empty() ? dir.file("bbs.cgi") : req.argv0;
  std::vector<std::string> args{argv0};
  args.insert(args.end(), req.words.begin(), req.words.end());

  // Under BBS_TEST_VALGRIND (the path of valgrind) each run goes through memcheck: the program,
  // linked dynamically for valgrind's sake, is reached through a link in the board directory, so
  // that argv[0] still names that directory.
  const char *valgrind = getenv("BBS_TEST_VALGRIND");
  if (valgrind == nullptr || !req.argv0.empty()) return spawn(BBS_CGI, args, req.env, req.body, dir.path(), false);

  if (!std::filesystem::is_symlink(argv0)) std::filesystem::create_symlink(BBS_CGI_DYNAMIC, argv0);
  char templ[] = "/tmp/bbs-memcheck-XXXXXX";
  const int fd = mkstemp(templ);
  if (fd >= 0) close(fd);
  const std::string log_path = templ;
  std::vector<std::string> vg_args = {valgrind,
                                      "--quiet",
                                      "--error-exitcode=99",
                                      "--leak-check=full",
                                      "--errors-for-leak-kinds=definite,indirect",
                                      "--show-leak-kinds=definite,indirect",
                                      "--log-file=" + log_path};
  vg_args.insert(vg_args.end(), args.begin(), args.end());
  cgi_response r = spawn(valgrind, vg_args, req.env, req.body, dir.path(), false);
  std::ifstream f(log_path);
  std::stringstream log;
  log << f.rdbuf();
  unlink(log_path.c_str());
  if (!log.str().empty() || r.status == 99) ADD_FAILURE() << "memcheck:\n" << log.str();
  if (r.status == 99) r.status = 0;
  return r;
}

cgi_response run_web(const board_dir &dir, std::vector<std::string> words, std::map<std::string, std::string> env,
                     const std::string &body) {
  cgi_request req;
  req.words = std::move(words);
  req.env = std::move(env);
  req.env.emplace("REMOTE_ADDR", "127.0.0.1");
  req.body = body;
  return run_cgi(dir, req);
}

cgi_response run_program(const std::string &path, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env, const std::string &input,
                         const std::string &dir) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(path, argv, env, input, dir, true);
}

std::string from_utf8(const std::string &utf8, const char *code) {
  // iconv_text flushes, so a text in a code with shifts (ISO-2022-JP) ends back in ASCII.
  const std::optional<std::string> out = iconv_text(code, "UTF-8", utf8);
  if (!out) throw std::runtime_error(std::string("iconv to ") + code + " failed: " + utf8);
  return *out;
}

std::string sjis(const std::string &utf8) { return from_utf8(utf8, "SHIFT_JIS"); }
