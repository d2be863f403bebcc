#!/usr/bin/env bash
# The desktop pictures of this tree's build against those of an earlier commit:
#   tests/browser/desktop_same.sh BUILD_DIR [BASE_REV]
#
# Builds BASE_REV (by default HEAD~1: the commit before the last one) from git into a temporary
# directory, then runs desktop_same.mjs on its bbs.cgi and BUILD_DIR/bbs.cgi: the board page, a
# post's answers, the notices and the administration pages at 1280 px in Chromium, compared
# pixel for pixel. Screenshots go to BUILD_DIR/artifacts/desktop/.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || {
  echo "usage: $0 BUILD_DIR [BASE_REV]" >&2
  exit 2
}
build=$(cd "$1" && pwd)
rev=${2:-HEAD~1}
[ -x "$build/bbs.cgi" ] || {
  echo "no program at $build/bbs.cgi" >&2
  exit 1
}
# shellcheck source-path=SCRIPTDIR source=deps.sh
. "$here/deps.sh"
browser_deps_install "$here" || {
  echo "npm ci failed in $here, or left playwright-core or puppeteer-core missing" >&2
  exit 1
}

base=$(mktemp -d "${TMPDIR:-/tmp}/bbs-base.XXXXXX")
trap 'rm -rf "$base"' EXIT
git -C "$root" archive "$rev" | tar -x -C "$base/"
echo "building $rev ($(git -C "$root" rev-parse --short "$rev"))"
cmake -S "$base" -B "$base/build" -DBBS_TESTS=OFF >"$base/build.log" 2>&1 &&
  cmake --build "$base/build" -j8 --target bbs_cgi >>"$base/build.log" 2>&1 || {
  tail -n 30 "$base/build.log"
  exit 1
}
CHROMIUM=${CHROMIUM:-$(command -v chromium)} node "$here/desktop_same.mjs" "$base/build/bbs.cgi" "$build/bbs.cgi" \
  "$build/artifacts/desktop"
