#!/usr/bin/env bash
# End to end under lighttpd with the config of `make serve`: tests/e2e/lighttpd.sh PATH_TO_BBS_CGI.
# Exit status 0 all passed, 1 a check failed, 77 skipped (lighttpd missing and not root).
set -uo pipefail

# shellcheck source-path=SCRIPTDIR source=common.sh
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ $# -eq 1 ] || {
  echo "usage: $0 PATH_TO_BBS_CGI" >&2
  exit 2
}
cgi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -x "$cgi" ] || {
  echo "FAIL: no program at $1"
  exit 1
}

e2e_require lighttpd lighttpd
e2e_require curl curl
lighttpd=$(e2e_find_program lighttpd)
e2e_init
board=$E2E_TMP/board
run=$E2E_TMP/run

# shellcheck disable=SC2317 # called by e2e_start
start_lighttpd() {
  local conf
  conf=$("$E2E_SERVE" --prepare lighttpd "$1" "$board" "$run" "$cgi") || exit 1
  "$lighttpd" -D -f "$conf" 2>>"$run/stderr" &
  e2e_track_pid $!
}

# Shows the server's logs when something failed, before the directory goes away.
show_logs() {
  local f
  [ "$E2E_FAILED" -eq 0 ] && return 0
  for f in "$run"/error.log "$run"/stderr; do
    [ -s "$f" ] && {
      echo "--- $f"
      tail -n 30 "$f"
    }
  done
  return 0
}

# As root the server runs as www-data and must be able to rewrite files placed here.
make_board_file() {
  printf '%s' "$2" >"$board/$1"
  e2e_is_root && chown www-data:www-data "$board/$1"
  return 0
}

e2e_start start_lighttpd || exit 1
echo "lighttpd on 127.0.0.1:$E2E_PORT, board directory $board"

check "the generated config passes lighttpd's own test" "$lighttpd" -tt -f "$run/lighttpd.conf"

# --- the default board page, created on its first view
check "no board file before the first view" test ! -e "$board/vovadovu.ini"
fetch /bbs.cgi
check "board page: 200" test "$status" = 200
check "board page: Content-Type text/html" test "${ctype%%;*}" = text/html
check "board page: title" body_has "<TITLE>VORLA BBS</TITLE>"
check "board page: form posts to bbs.cgi?post" body_has 'ACTION="bbs.cgi?post"'
check "board page: the first view created vovadovu.ini" test -s "$board/vovadovu.ini"
cp "$E2E_BODY" "$E2E_TMP/board-page"

fetch /
check "/: 200 text/html" test "$status $ctype" = "200 text/html"
check "/: the board page" body_has 'ACTION="bbs.cgi?post"'
check "/: the same page as /bbs.cgi" cmp -s "$E2E_BODY" "$E2E_TMP/board-page"

# --- the built-in pictures: the bytes the program itself prints
for name in bg.gif side.gif pokko.gif numberbg.gif; do
  (cd "$board" && REMOTE_ADDR=127.0.0.1 ./bbs.cgi "$name") >"$E2E_TMP/direct"
  cgi_body "$E2E_TMP/direct" "$E2E_TMP/$name"
  fetch "/bbs.cgi?$name"
  check "$name: 200 image/gif" test "$status $ctype" = "200 image/gif"
  check "$name: the program's own bytes" cmp -s "$E2E_BODY" "$E2E_TMP/$name"
  check "$name: a GIF89a file ending in the trailer 0x3B" \
    test "$(head -c 6 "$E2E_BODY")/$(tail -c 1 "$E2E_BODY" | od -An -tx1 | tr -d ' ')" = GIF89a/3b
done

# --- a named board is set up by an empty board file
make_board_file x.ini ''
fetch '/bbs.cgi?x'
check "board x: 200 text/html" test "$status $ctype" = "200 text/html"
check "board x: form posts to bbs.cgi?post+x" body_has 'ACTION="bbs.cgi?post+x"'
check "board x: x.ini now holds the default board" cmp -s "$board/x.ini" "$board/vovadovu.ini"

# --- nothing but the program is served: board files (any letter case), dot files, other files
make_board_file UPPER.INI 'marker-upper-ini'
make_board_file Mixed.Ini 'marker-mixed-ini'
make_board_file .x.ini.tmp 'marker-temporary-file'
make_board_file .hidden 'marker-dot-file'
make_board_file notes.txt 'marker-other-file'
mkdir -p "$board/sub"
make_board_file sub/y.ini 'marker-sub-ini'
board_line='message lines:' # the marker line of every board file
elf=$'\x7fELF'
for request in \
  "/vovadovu.ini:$board_line" "/VOVADOVU.INI:$board_line" "/x.ini:$board_line" \
  /UPPER.INI:marker-upper-ini /upper.ini:marker-upper-ini /Mixed.Ini:marker-mixed-ini \
  /.x.ini.tmp:marker-temporary-file /.hidden:marker-dot-file /notes.txt:marker-other-file \
  /sub/y.ini:marker-sub-ini /sub/:y.ini "/vovadovu%2eini:$board_line" \
  "/vovadovu.%49NI:$board_line" /%2ehidden:marker-dot-file "//vovadovu.ini:$board_line" \
  "/sub/../vovadovu.ini:$board_line" "/bbs.cgi/../x.ini:$board_line" \
  "/vovadovu.ini?x:$board_line" "/bbs.cgi/vovadovu.ini:$board_line" "/BBS.CGI:$elf" \
  "/.bbs.cgi.new:$elf"; do
  path=${request%%:*}
  fetch "$path"
  check "$path: refused ($status)" refused "${request#*:}"
done

# shellcheck disable=SC2317 # called by check
url_error_page() { [ "$status" = 200 ] && body_has 'BGCOLOR="#FF7F7F"'; }

# --- board names that would leave the board directory
for query in '..%2Fetc' 'a/b' '..' 'a..b' 'post+..%2Fx' 'admin+a%2Fb' '%2Fetc%2Fpasswd'; do
  fetch "/bbs.cgi?$query"
  check "?$query: the URL parameter error page" url_error_page
done
check "no board file was made outside the board directory" \
  test -z "$(find "$E2E_TMP" -iname '*.ini' ! -path "$board/*" -print -quit)"

# shellcheck disable=SC2317 # called by check
quiet_error_log() { ! grep -v -e 'server started' "$run/error.log" | grep -q .; }
check "lighttpd logged nothing but its start" quiet_error_log

show_logs
e2e_finish
