// The CGI program: one request per process; or, started by a FastCGI process manager, one
// process serving request after request (entry/fastcgi.h).
#include <csignal>
#include <cstdio>

#include "entry/dispatch.h"
#ifdef BBS_FASTCGI
#include "entry/fastcgi.h"
#endif

namespace {
// The response is buffered here, not in allocated memory. A larger buffer would save a few
// writes on the largest pages but cost more: every page of it that a response touches for the
// first time is a page fault, dearer than a write, while a small buffer reused stays mapped.
char stdout_buffer[1 << 14];
} // namespace

int main(int argc, char **argv) {
  // A closed connection or a file-size limit must show as a failed write, never as a kill
  // in the middle of a board-file rewrite.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
#ifdef BBS_FASTCGI
  const int socket = fastcgi_socket();
  if (socket >= 0) return serve_fastcgi(socket, argc > 0 ? argv[0] : nullptr, stdout_buffer, sizeof stdout_buffer);
#endif
  setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  serve_cgi(argc, argv);
}
