// Starts the real bbs.cgi for the fault tests (see launch.h).
#include "launch.h"

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

running start(const board_dir &dir, const launch &l) {
  const std::string program = dir.file("bbs.cgi");
  if (access(program.c_str(), F_OK) != 0 && symlink(BBS_CGI, program.c_str()) != 0) ADD_FAILURE() << "symlink";
  const int in = memfd_create("stdin", 0);
  running r;
  r.out = memfd_create("stdout", 0);
  r.err = memfd_create("stderr", 0);
  if (in < 0 || r.out < 0 || r.err < 0 ||
      write(in, l.body.data(), l.body.size()) != static_cast<ssize_t>(l.body.size())) {
    ADD_FAILURE() << "memfd";
    return r;
  }
  lseek(in, 0, SEEK_SET);
  std::vector<std::string> args = l.wrapper;
  args.push_back(program);
  for (const auto &w : l.words) args.push_back(w);
  std::vector<std::string> envs{"REMOTE_ADDR=127.0.0.1", "CONTENT_LENGTH=" + std::to_string(l.body.size())};
  for (const auto &[k, v] : l.env) envs.push_back(k + "=" + v);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (auto &e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(r.out, 1);
    dup2(r.err, 2);
    if (l.ignore_xfsz) signal(SIGXFSZ, SIG_IGN);
    if (l.fsize_limit >= 0) {
      const rlimit lim{static_cast<rlim_t>(l.fsize_limit), static_cast<rlim_t>(l.fsize_limit)};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
    }
    if (l.as_nobody && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) _exit(124);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in);
  r.pid = pid;
  return r;
}

cgi_response collect(running &r, int wstatus) {
  cgi_response c;
  c.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  c.out = slurp(r.out);
  c.err = slurp(r.err);
  close(r.out);
  close(r.err);
  return c;
}

cgi_response finish(running &r) {
  int wstatus = 0;
  while (waitpid(r.pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return collect(r, wstatus);
}

cgi_response run(const board_dir &dir, const launch &l) {
  running r = start(dir, l);
  return finish(r);
}

void close_directory(const board_dir &dir) {
  chmod(dir.file("vovadovu.ini").c_str(), 0666);
  chmod(dir.path().c_str(), 0555);
}
