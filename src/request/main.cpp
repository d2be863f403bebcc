// The CGI program: one request per process.
#include <csignal>
#include <cstdio>

#include "request/request.h"

namespace {
char stdout_buffer[1 << 16]; // the response is buffered here, not in allocated memory
}

int main(int argc, char **argv) {
  // A closed connection or a file-size limit must show as a failed write, never as a kill
  // in the middle of a board-file rewrite.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  choose_request(argc, argv);
  dispatch_request();
}
