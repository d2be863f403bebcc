// Runs the real bbs.cgi in a temporary board directory (see cgi_run.h).
#include "cgi_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

board_dir::board_dir() {
  const char *base = getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/bbs-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

board_dir::~board_dir() {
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
    names.push_back(e.path().filename().string());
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
  const int in = memfd_create("stdin", 0);
  const int out = memfd_create("stdout", 0);
  const int err = memfd_create("stderr", 0);
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("memfd_create failed");
  if (!input.empty() && write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("writing the input failed");
  lseek(in, 0, SEEK_SET);

  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envs;
  for (const auto &[k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    if (new_session) setsid();
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    execve(exec_path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  cgi_response r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = slurp(out);
  r.err = slurp(err);
  close(in);
  close(out);
  close(err);
  return r;
}

} // namespace

cgi_response run_cgi(const board_dir &dir, const cgi_request &req) {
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

std::string sjis(const std::string &utf8) {
  iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string in = utf8;
  std::string out(in.size() * 2 + 16, '\0');
  char *ip = in.data();
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) throw std::runtime_error("iconv failed: " + utf8);
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}
