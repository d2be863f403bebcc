#!/usr/bin/env bash
# The word search over an archive of 10,000 and 300,000 messages against LC_ALL=C grep -F -c of
# the same word over the same raw files, and the archive's pages' views per second against the
# board page's, the program run as CGI (bench/search.py tells how). Run it alone on the machine:
#
#   flock /work/bench.lock bench/search.sh [BUILD_DIR [MESSAGES ...]]
#
# Needs python3 and hyperfine; a missing one exits with 77.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
for tool in python3 hyperfine grep; do
  command -v "$tool" >/dev/null || { echo "search bench: $tool is missing (apt-get install python3 hyperfine)" >&2; exit 77; }
done
[ -x "$build/bbs.cgi" ] || { echo "search bench: build $build/bbs.cgi first (make build)" >&2; exit 77; }
shift || true
exec python3 "$here/search.py" "$build" "$@"
