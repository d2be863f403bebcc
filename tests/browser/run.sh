#!/usr/bin/env bash
# The board in headless Chromium and Firefox ESR under lighttpd:
#   tests/browser/run.sh BUILD_DIR PATH_TO_BBS_CGI
#
# Posts a Japanese message through the real form, follows the refreshes, checks the links, the
# cookie refill and a delete from the admin pages (board_test.mjs); text typed as visitors type
# it comes back as typed (input_test.mjs); what the browser keeps in its caches, seen by a
# recording proxy (cache_test.mjs); every kind of page on a 390 px phone in Chromium and Firefox,
# and a board of phone=0 as before (phone_test.mjs); the language, the fields' accessible names in
# both browsers, the admin lines' contrast, Enter in the name field and a new message's links
# (access_test.mjs); messages moving to a board's archive, its index and month pages, a permalink,
# the word search and the feed (archive_test.mjs); the typing cases again in Firefox ESR
# (firefox_test.mjs); nothing that any kind of page shows blocked by its policy in either browser
# (policy_test.mjs). Screenshots go to BUILD_DIR/artifacts/screenshots/. When docs/screenshot-board.png or docs/screenshot-phone.png
# is missing, or BBS_UPDATE_SCREENSHOT=1 is set, the board page (board.png) and the board page
# on a phone (phone-board.png) are copied there for the README.
# Exit status 0 all passed, 1 a check failed, 77 skipped (something missing and not root).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=../e2e/common.sh
. "$here/../e2e/common.sh"

[ $# -eq 2 ] || {
  echo "usage: $0 BUILD_DIR PATH_TO_BBS_CGI" >&2
  exit 2
}
mkdir -p "$1" || exit 1
build=$(cd "$1" && pwd)
cgi=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
[ -x "$cgi" ] || {
  echo "FAIL: no program at $2"
  exit 1
}

loud_skip() {
  echo "************************************************************"
  echo "SKIPPED: $*"
  echo "************************************************************"
  exit 77
}

e2e_require lighttpd lighttpd
e2e_require node nodejs
e2e_require npm npm
e2e_require chromium chromium
e2e_require firefox-esr firefox-esr
lighttpd=$(e2e_find_program lighttpd)
chromium=$(e2e_find_program chromium)
firefox=$(e2e_find_program firefox-esr)

node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 18 ] 2>/dev/null || loud_skip "Node 18 or later is needed (found $(node --version))"

# Without a CJK font the page still works, but the screenshots show boxes for the Japanese.
has_cjk_font() { command -v fc-list >/dev/null && fc-list ':lang=ja' family | grep -q .; }
if ! has_cjk_font; then
  e2e_is_root || loud_skip "install the fonts-noto-cjk package (no Japanese font for the screenshots)"
  echo "installing fonts-noto-cjk"
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y fonts-noto-cjk >/dev/null; then
    # The package lists may be missing or stale: refresh them once.
    if ! apt-get update >/dev/null ||
      ! DEBIAN_FRONTEND=noninteractive apt-get install -y fonts-noto-cjk >/dev/null; then
      loud_skip "install the fonts-noto-cjk package (apt-get install failed)"
    fi
  fi
  has_cjk_font || loud_skip "install the fonts-noto-cjk package"
fi

# shellcheck source-path=SCRIPTDIR source=deps.sh
. "$here/deps.sh"
if ! browser_deps_ok "$here"; then
  e2e_is_root || loud_skip "install the npm packages: (cd $here && npm ci)"
  browser_deps_install "$here" || loud_skip "npm ci failed in $here, or left playwright-core or puppeteer-core missing"
fi

e2e_init
board=$E2E_TMP/board
run=$E2E_TMP/run
shots=$build/artifacts/screenshots
mkdir -p "$shots" || exit 1
rm -f "$shots"/*.png

# shellcheck disable=SC2317 # called by e2e_start
start_lighttpd() {
  local conf
  conf=$("$E2E_SERVE" --prepare lighttpd "$1" "$board" "$run" "$cgi") || exit 1
  # The server itself is the trusted proxy of id_test, which reports two visitors' addresses.
  printf '%s\n' 'server.modules += ("mod_setenv")' \
    'setenv.add-environment = ("BBS_TRUSTED_PROXIES" => "127.0.0.1")' >>"$conf" || exit 1
  "$lighttpd" -D -f "$conf" 2>>"$run/stderr" &
  e2e_track_pid $!
}

show_logs() {
  local f
  for f in "$run"/error.log "$run"/stderr; do
    [ -s "$f" ] && {
      echo "--- $f"
      tail -n 30 "$f"
    }
  done
  return 0
}

# The named boards of the tests, beside the default one that board_test.mjs starts with: empty
# files become default boards on their first view; "phoneoff" keeps its page as on a desktop.
mkdir -p "$board" || exit 1
: >"$board/typed.ini"
: >"$board/typedfx.ini"
: >"$board/cache.ini"
: >"$board/plain.ini"
: >"$board/access.ini"
: >"$board/ids.ini"
: >"$board/policy.ini"
printf 'need_japanese=1\nlinks_max=1\nmessage lines:\n' >"$board/rules.ini"
printf 'phone=0\npassword=\nmax=50\nmessage lines:\n' >"$board/phoneoff.ini" || exit 1
# Its ninth post moves the six oldest messages to .past.archive/.
printf 'archive=1\nmax=3\nmessage lines:\n' >"$board/past.ini" || exit 1

e2e_start start_lighttpd || exit 1
echo "lighttpd on 127.0.0.1:$E2E_PORT, board directory $board, browsers $chromium and $firefox"

# Runs tests/browser/SCRIPT.mjs against the server, bounded: a script takes 10-30 s here, and the
# sanitizer build on a loaded machine has taken input_test past 40 s.
script_bound_s=90
run_script() {
  FORCE_COLOR=0 CHROMIUM=$chromium FIREFOX=$firefox timeout -k 5 "$script_bound_s" node "$here/$1.mjs" \
    "http://127.0.0.1:$E2E_PORT/bbs.cgi" "$shots"
}

# Each script with its own bound; all of them run, and the run fails when any failed. Firefox
# runs beside the Chromium scripts (a board and a browser of its own); its report comes last.
failed=()
note_status() {
  [ "$2" -eq 0 ] && return 0
  [ "$2" -eq 124 ] && echo "FAIL: $1.mjs did not finish within $script_bound_s s"
  failed+=("$1.mjs")
}
run_script firefox_test >"$E2E_TMP/firefox_test.out" 2>&1 &
firefox_pid=$!
e2e_track_pid "$firefox_pid"
for script in board_test input_test cache_test phone_test access_test rules_test id_test policy_test archive_test; do
  echo "--- $script.mjs"
  status=0
  run_script "$script" || status=$?
  note_status "$script" "$status"
done
status=0
wait "$firefox_pid" || status=$?
e2e_untrack_pid "$firefox_pid"
echo "--- firefox_test.mjs"
cat "$E2E_TMP/firefox_test.out"
note_status firefox_test "$status"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAIL: ${failed[*]}"
  show_logs
  exit 1
fi
echo "screenshots in $shots"

# The README's pictures: the board page, and the board page on a phone.
for pair in board.png:screenshot-board.png phone-board.png:screenshot-phone.png; do
  docs_shot=$E2E_ROOT/docs/${pair#*:}
  if [ ! -f "$docs_shot" ] || [ "${BBS_UPDATE_SCREENSHOT:-0}" = 1 ]; then
    mkdir -p "$(dirname "$docs_shot")" && cp "$shots/${pair%%:*}" "$docs_shot" || exit 1
    echo "copied $shots/${pair%%:*} to $docs_shot"
  fi
done
exit 0
