// Runs the real bbs.cgi as a web server would: in a board directory of its own, with the
// request's command-line words, a scrubbed environment and the body on standard input.
#pragma once

#include <map>
#include <string>
#include <vector>

struct cgi_request {
  std::vector<std::string> words;         // command-line words after the program name
  std::map<std::string, std::string> env; // the whole environment of the program
  std::string body;                       // standard input
  std::string argv0;                      // argv[0]; empty: the board directory + "/bbs.cgi"
};

struct cgi_response {
  std::string out; // standard output: the whole HTTP response
  std::string err; // standard error
  int status = -1; // exit status, or 128 + signal
};

// A fresh temporary board directory, removed with everything in it at the end of the test.
class board_dir {
public:
  board_dir();
  ~board_dir();
  board_dir(const board_dir &) = delete;
  board_dir &operator=(const board_dir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  void write(const std::string &name, const std::string &content) const;
  std::string read(const std::string &name) const;
  bool exists(const std::string &name) const;
  std::vector<std::string> list() const; // every file name but .limits and the boards' lock files

private:
  std::string path_;
};

cgi_response run_cgi(const board_dir &dir, const cgi_request &req);

// Whether the runs of run_cgi go through valgrind's memcheck (BBS_TEST_VALGRIND holds its path).
bool under_memcheck();

// The same request with REMOTE_ADDR set, as every web server does.
cgi_response run_web(const board_dir &dir, std::vector<std::string> words, std::map<std::string, std::string> env = {},
                     const std::string &body = "");

// Runs any program of the build (such as bbsctl) with the arguments after argv[0], the whole
// environment, standard input, and the working directory (empty: the tests' own). It runs in a
// session of its own, so that it never reads from the terminal of whoever runs the tests.
cgi_response run_program(const std::string &path, const std::vector<std::string> &args,
                         const std::map<std::string, std::string> &env = {}, const std::string &input = "",
                         const std::string &dir = "");

// The whole content of a file open for reading, from its start (a program's captured output).
std::string slurp(int fd);

// A text from UTF-8 in another code, as iconv names it ("EUC-JP", "ISO-2022-JP").
std::string from_utf8(const std::string &utf8, const char *code);

// The board's own texts in Shift_JIS, from UTF-8 (for readable expectations).
std::string sjis(const std::string &utf8);
