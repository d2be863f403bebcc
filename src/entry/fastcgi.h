// The FastCGI loop: one process, started by a FastCGI process manager, serving request after
// request, each as if by a process of its own.
#pragma once

#include <cstddef>

// The listening socket when the program was started as a FastCGI application, else -1: its
// standard input is a listening socket, as a FastCGI process manager gives it (a CGI program's
// is a pipe, a file or a connected socket), or systemd handed it one by socket activation
// (LISTEN_PID names this process, LISTEN_FDS counts the sockets from descriptor 3; the first is
// taken). A web server sets GATEWAY_INTERFACE for every CGI request, so that a CGI request never
// asks the kernel.
int fastcgi_socket();

// Serves requests on the listening socket until the process has served its bound of requests or outgrown its bound of
// resident memory, or the listening socket fails; returns the exit status. argv0 is the
// program's own argv[0] (the board directory comes from it, as for a CGI request); each page is
// buffered in out_buffer (out_size bytes), as standard output is for a CGI request.
int serve_fastcgi(int socket, const char *argv0, char *out_buffer, size_t out_size);
