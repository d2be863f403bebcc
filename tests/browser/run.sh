#!/usr/bin/env bash
# The board in headless Chromium under lighttpd: tests/browser/run.sh BUILD_DIR PATH_TO_BBS_CGI.
#
# Posts a Japanese message through the real form, follows the refreshes, checks the links, the
# cookie refill and a delete from the admin pages (board_test.mjs). Screenshots go to
# BUILD_DIR/artifacts/screenshots/. When docs/screenshot-board.png is missing, or
# BBS_UPDATE_SCREENSHOT=1 is set, the board-page shot is copied there for the README.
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
lighttpd=$(e2e_find_program lighttpd)
chromium=$(e2e_find_program chromium)

node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 20 ] 2>/dev/null || loud_skip "Node 20 or later is needed (found $(node --version))"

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

# playwright-core at the version of package-lock.json. Only the npm package: the browser is
# Debian's chromium, so nothing else is ever downloaded.
deps_ok() {
  (cd "$here" && node -e '
    const fs = require("fs");
    const want = JSON.parse(fs.readFileSync("package-lock.json")).packages["node_modules/playwright-core"].version;
    const have = JSON.parse(fs.readFileSync("node_modules/playwright-core/package.json")).version;
    process.exit(want === have ? 0 : 1);' 2>/dev/null)
}
if ! deps_ok; then
  e2e_is_root || loud_skip "install the npm packages: (cd $here && npm ci)"
  echo "installing the npm packages of $here"
  (cd "$here" && timeout 120 npm ci --no-audit --no-fund >/dev/null) || loud_skip "npm ci failed in $here"
  deps_ok || loud_skip "playwright-core is still missing in $here/node_modules"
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

e2e_start start_lighttpd || exit 1
echo "lighttpd on 127.0.0.1:$E2E_PORT, board directory $board, browser $chromium"

status=0
FORCE_COLOR=0 CHROMIUM=$chromium timeout -k 5 50 node "$here/board_test.mjs" \
  "http://127.0.0.1:$E2E_PORT/bbs.cgi" "$shots" || status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && echo "FAIL: the browser test did not finish within 50 s"
  show_logs
  exit 1
fi
echo "screenshots in $shots"

docs_shot=$E2E_ROOT/docs/screenshot-board.png
if [ ! -f "$docs_shot" ] || [ "${BBS_UPDATE_SCREENSHOT:-0}" = 1 ]; then
  mkdir -p "$(dirname "$docs_shot")" && cp "$shots/board.png" "$docs_shot" || exit 1
  echo "copied the board page to $docs_shot"
fi
exit 0
