#!/usr/bin/env bash
# The program as a FastCGI service that systemd starts by socket activation, without systemd as
# PID 1: tests/e2e/activation.sh PATH_TO_BBS_CGI [REQUESTS]
#
# systemd-socket-activate makes the listening socket and passes it as descriptor 3 with
# LISTEN_FDS and LISTEN_PID, as a socket unit does; restart.sh in the service's place starts the
# program again each time it ends, as Restart=always does, with the request limit and the start
# limit of debian/vorla-bbs.service, and gives up as systemd does when the starts exceed that
# limit. lighttpd's mod_fastcgi connects to the socket, and ab sends REQUESTS (60,000 unless
# given) views of the board: the program ends at its limit and is started again, and not one
# request may fail nor the start limit be reached. A LISTEN_PID of another process is not taken
# for this one: the program is then a CGI program as before.
# Exit status 0 all passed, 1 a check failed, 77 skipped (a package missing and not root).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

[ $# -ge 1 ] || {
  echo "usage: $0 PATH_TO_BBS_CGI [REQUESTS]" >&2
  exit 2
}
cgi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
requests=${2:-60000}
e2e_require systemd-socket-activate systemd
e2e_require lighttpd lighttpd
e2e_require ab apache2-utils

e2e_init
board=$E2E_TMP/board
run=$E2E_TMP/run
mkdir -p "$board" "$run"
cp "$cgi" "$board/bbs.cgi"
sock=$run/bbs.sock
starts=$run/starts

# An inherited LISTEN_PID names another process: the program reads its request from CGI.
out=$(cd "$board" && LISTEN_PID=1 LISTEN_FDS=1 REMOTE_ADDR=127.0.0.1 ./bbs.cgi </dev/null 3</dev/null | head -n 1)
check "a LISTEN_PID of another process leaves the program a CGI program" \
  test "$out" = "Content-type: text/html; charset=Shift_JIS"

# The activated socket, and the program started again whenever it ends. Each start is counted.
unit=$E2E_ROOT/debian/vorla-bbs.service
E2E_FCGI_SOCKET=$sock
check "systemd-socket-activate made the socket" e2e_activate "$sock" "$here/restart.sh" "$unit" "$starts" "$board/bbs.cgi"
e2e_start e2e_lighttpd_fastcgi || exit 1

fetch /bbs.cgi
check "the activated program answers the board page" test "$status" = 200
check "the board page names its charset" test "$ctype" = "text/html; charset=Shift_JIS"

ab -q -n "$requests" -c 16 "http://127.0.0.1:$E2E_PORT/bbs.cgi" >"$run/ab.out" 2>&1
completed=$(awk '/^Complete requests:/ {print $3}' "$run/ab.out")
failed=$(awk '/^Failed requests:/ {print $3}' "$run/ab.out")
non2xx=$(awk '/^Non-2xx responses:/ {print $3}' "$run/ab.out")
rate=$(awk '/^Requests per second:/ {print $4}' "$run/ab.out")
limit=$(sed -n 's/^Environment=BBS_FASTCGI_REQUESTS=//p' "$unit")
interval=$(sed -n 's/^StartLimitIntervalSec=\([0-9]*\)s$/\1/p' "$unit")
nstarts=$(grep -c '^[0-9]' "$starts")
# The most starts within any StartLimitIntervalSec, against systemd's default of 5.
busiest=$(awk -v window=$((interval * 1000000)) '/^[0-9]/ { t[n++] = $1 }
  END { for (i = 0; i < n; i++) { k = 0; for (j = i; j < n && t[j] - t[i] < window; j++) k++; if (k > m) m = k } print m + 0 }' "$starts")
echo "figures: $requests views through the activated socket, ${rate:-?} views/s, $nstarts starts of the program," \
  "at most $busiest within ${interval} s (systemd's default start limit: 5)"
check "all $requests views were answered" test "${completed:-0}" = "$requests"
check "no view failed" test "${failed:-x}" = 0
check "every view was a 200" test "${non2xx:-0}" = 0
check "the program ended at its limit of $limit and was started again (at least $((requests / limit)) times)" \
  test "$nstarts" -gt $((requests / limit))
check "the start limit of the unit was never reached" not grep -q 'start limit' "$starts"

e2e_finish
