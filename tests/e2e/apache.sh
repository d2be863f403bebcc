#!/usr/bin/env bash
# End to end under Apache httpd (event MPM, mod_cgid) with the config of `make serve SERVER=apache`:
# tests/e2e/apache.sh PATH_TO_BBS_CGI. The checks are in server.sh and scenario.sh.
# Exit status 0 all passed, 1 a check failed, 77 skipped (apache2 missing and not root).
exec "$(dirname "${BASH_SOURCE[0]}")/server.sh" apache "$@"
