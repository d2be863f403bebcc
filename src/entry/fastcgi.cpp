// The FastCGI loop: accept, serve, finish. Each request is served by the same code as a CGI
// request (serve_request): its record is started from the request's own parameters, its pages
// are written to a stream over the request's output, its body is read from the request's input;
// a complete page returns here, and bbs_exit ends a request early by throwing request_end.
//
// A process that has served its bound of requests, or whose resident memory has passed its bound,
// ends after the response; its process manager starts another. A crash ends the one request
// being served: every board rewrite survives the loss of its writer (board/boardfile.h).
#include "entry/fastcgi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcgiapp.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/state.h"
#include "entry/dispatch.h"
#include "pages/page_cache.h"

#ifndef BBS_FASTCGI_REQUESTS
#define BBS_FASTCGI_REQUESTS 10000
#endif
#ifndef BBS_FASTCGI_MAX_RSS_KB
#define BBS_FASTCGI_MAX_RSS_KB 8192
#endif
#ifndef BBS_FASTCGI_PAGES_KB
#define BBS_FASTCGI_PAGES_KB 2048 // well within the memory bound, beside the 1.5-2 MiB a process takes
#endif
namespace {

ssize_t put(FCGX_Stream *stream, const char *data, size_t size) {
  if (stream == nullptr) {
    errno = EPIPE;
    return -1;
  }
  for (size_t done = 0; done < size;) {
    const size_t left = size - done;
    const int n = left < static_cast<size_t>(INT_MAX) ? static_cast<int>(left) : INT_MAX;
    if (FCGX_PutStr(data + done, n, stream) != n) {
      errno = EPIPE; // the web server has gone away
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

// The streams are those of the request that libfcgi last accepted into the FCGX_Request that
// each stream's cookie points to; between requests libfcgi leaves them null.
ssize_t write_out(void *fcgx, const char *data, size_t size) {
  return put(static_cast<FCGX_Request *>(fcgx)->out, data, size);
}
ssize_t write_err(void *fcgx, const char *data, size_t size) {
  return put(static_cast<FCGX_Request *>(fcgx)->err, data, size);
}

ssize_t read_body(void *fcgx, char *buf, size_t n) {
  FCGX_Stream *in = static_cast<FCGX_Request *>(fcgx)->in;
  if (in == nullptr) return 0;
  const int want = n < static_cast<size_t>(INT_MAX) ? static_cast<int>(n) : INT_MAX;
  const int got = FCGX_GetStr(buf, want, in);
  return got > 0 ? got : 0; // the end of the body, or a stream that failed: nothing more comes
}

// A bound from the process's environment (set by whoever starts the program), else its default,
// as for a value that is no number, or is 0 where 0 is not allowed.
long bound(const char *name, long fallback, bool allow_zero) {
  const char *value = getenv(name);
  if (value == nullptr || value[0] < '0' || value[0] > '9') return fallback;
  const long v = strtol(value, nullptr, 10);
  return v > 0 || (v == 0 && allow_zero) ? v : fallback;
}

// The bytes of board pages a process keeps, from its environment: 0 keeps none.
size_t pages_bound() {
  const long kb = bound("BBS_FASTCGI_PAGES_KB", BBS_FASTCGI_PAGES_KB, true);
  return static_cast<size_t>(kb > 1024 * 1024 ? BBS_FASTCGI_PAGES_KB : kb) * 1024;
}

// The process's resident memory in KiB, from /proc/self/statm (open at fd); 0 when unknown.
long resident_kb(int fd) {
  char text[128];
  const ssize_t n = fd >= 0 ? pread(fd, text, sizeof text - 1, 0) : -1;
  if (n <= 0) return 0;
  text[n] = '\0';
  char *end = nullptr;
  strtol(text, &end, 10); // the first figure is the whole size; the second is what is resident
  const long pages = strtol(end, nullptr, 10);
  return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

// libfcgi can open a listening socket of its own by host name (FCGX_OpenSocket), through the C
// library's name lookup, which a static program cannot use. bbs.cgi never opens one: it is given
// its socket by its process manager. So the lookup is not linked in at all; were it ever called,
// it finds no host.
extern "C" hostent *gethostbyname(const char * /*name*/) {
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}

namespace {

constexpr int ACTIVATED_SOCKET = 3; // the first socket that systemd passes

// Whether a socket that systemd activated was passed to this very process: LISTEN_PID is checked,
// since a variable inherited from a parent would otherwise aim at a descriptor it never meant.
// The variables are then removed, as the protocol asks, so that nothing started later takes
// them for its own.
bool socket_activated() {
  const char *pid = getenv("LISTEN_PID");
  const char *fds = getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr) return false;
  char *end = nullptr;
  const long listen_pid = strtol(pid, &end, 10);
  if (*end != '\0' || listen_pid != static_cast<long>(getpid())) return false;
  const long count = strtol(fds, &end, 10);
  if (*end != '\0' || count < 1) return false;
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  fcntl(ACTIVATED_SOCKET, F_SETFD, FD_CLOEXEC);
  return true;
}

bool is_listening(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len) != 0 && errno == ENOTCONN;
}

} // namespace

int fastcgi_socket() {
  if (getenv("GATEWAY_INTERFACE") != nullptr) return -1;
  if (socket_activated()) return ACTIVATED_SOCKET;
  return is_listening(0) ? 0 : -1;
}

int serve_fastcgi(int socket, const char *argv0, char *out_buffer, size_t out_size) {
  FCGX_Request fcgx{};
  if (FCGX_Init() != 0 || FCGX_InitRequest(&fcgx, socket, 0) != 0) {
    fputs("bbs.cgi: cannot start serving FastCGI requests\n", stderr);
    return 1;
  }
  const cookie_io_functions_t out_io{nullptr, write_out, nullptr, nullptr};
  const cookie_io_functions_t err_io{nullptr, write_err, nullptr, nullptr};
  FILE *out = fopencookie(&fcgx, "w", out_io);
  FILE *err = fopencookie(&fcgx, "w", err_io);
  if (out == nullptr || err == nullptr) {
    fputs("bbs.cgi: cannot start serving FastCGI requests\n", stderr);
    return 1;
  }
  setvbuf(out, out_buffer, _IOFBF, out_size);
  setvbuf(err, nullptr, _IONBF, 0);

  request_io io;
  io.out = out;
  io.err = err;
  io.read_body = read_body;
  io.source = &fcgx;
  const long max_requests = bound("BBS_FASTCGI_REQUESTS", BBS_FASTCGI_REQUESTS, false);
  const long max_rss_kb = bound("BBS_FASTCGI_MAX_RSS_KB", BBS_FASTCGI_MAX_RSS_KB, false);
  const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);

  page_cache_start(pages_bound());
  serving_many_requests = true;
  for (long served = 0; served < max_requests;) {
    if (FCGX_Accept_r(&fcgx) < 0) break;
    clearerr(out);
    clearerr(err);
    io.environment = fcgx.envp;
    serve_request(io, argv0);
    FCGX_Finish_r(&fcgx);
    served++;
    const long rss = resident_kb(statm);
    if (rss > max_rss_kb) {
      fprintf(stderr, "bbs.cgi: resident memory of %ld KiB passed the bound of %ld KiB; the process ends\n", rss,
              max_rss_kb);
      break;
    }
  }
  serving_many_requests = false;
  if (statm >= 0) close(statm);
  return 0;
}
