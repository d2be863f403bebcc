// Starts the real bbs.cgi from its board directory as a web server would, without waiting for
// it: for the fault tests, which wrap it (strace), limit it, run it as another user and kill it.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cgi_run.h"

constexpr uid_t NOBODY = 65534;

// One run of the program.
struct launch {
  std::vector<std::string> words{"post"};
  std::map<std::string, std::string> env{{"SCRIPT_NAME", "/cgi-bin/bbs.cgi"}};
  std::string body;
  std::vector<std::string> wrapper; // a command that runs the program, such as strace and its options
  bool as_nobody = false;           // run as an ordinary user (the test itself runs as root)
  long fsize_limit = -1;            // RLIMIT_FSIZE in bytes, or none
  bool ignore_xfsz = false;         // start with SIGXFSZ ignored
};

struct running {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// The program is reached through a link in the board directory, so that its own directory (the
// board directory) is the same whether it is started directly or by a wrapper.
running start(const board_dir &dir, const launch &l);

// The answer of a run that has ended with wstatus (128 + signal when it was killed).
cgi_response collect(running &r, int wstatus);

// Waits for the run and collects its answer.
cgi_response finish(running &r);

// Starts the run and waits for it.
cgi_response run(const board_dir &dir, const launch &l);

// A board that the program, run as nobody, may write in a directory that takes no new file from
// it: its rewrites go in place.
void close_directory(const board_dir &dir);
