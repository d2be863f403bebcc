#!/usr/bin/env bash
# End to end under nginx with fcgiwrap with the config of `make serve SERVER=nginx`:
# tests/e2e/nginx.sh PATH_TO_BBS_CGI. The checks are in server.sh and scenario.sh.
# Exit status 0 all passed, 1 a check failed, 77 skipped (nginx or fcgiwrap missing and not root).
exec "$(dirname "${BASH_SOURCE[0]}")/server.sh" nginx "$@"
