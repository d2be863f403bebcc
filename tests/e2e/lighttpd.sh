#!/usr/bin/env bash
# End to end under lighttpd (mod_cgi) with the config of `make serve SERVER=lighttpd`:
# tests/e2e/lighttpd.sh PATH_TO_BBS_CGI. The checks are in server.sh and scenario.sh.
# Exit status 0 all passed, 1 a check failed, 77 skipped (lighttpd missing and not root).
exec "$(dirname "${BASH_SOURCE[0]}")/server.sh" lighttpd "$@"
