#!/usr/bin/env bash
# The feed's views per second against the board page's, under lighttpd as CGI, on the same boards
# in one run: wrk on 127.0.0.1, in rounds of the two back to back (the order turned each round),
# each round's ratio, then their median.
#
#   bench/feed.sh [BUILD_DIR]      (bench/run.sh runs it after its own views)
#
# The boards are bench/boards.sh's: small (50 messages) and full (about 300 KB; the feed holds its
# newest 20 of them either way). BENCH_WRK_SECONDS and BENCH_FEED_ROUNDS set a run's length and
# the rounds; BENCH_KEEP=1 keeps the files.
set -euo pipefail

build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
BENCH_NAME="feed bench"
seconds=${BENCH_WRK_SECONDS:-5}
rounds=${BENCH_FEED_ROUNDS:-3}
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
need_tools "apt-get install wrk lighttpd curl python3" wrk lighttpd curl python3
[ -x "$build/bbs.cgi" ] || { echo "$BENCH_NAME: build $build/bbs.cgi first (make build)" >&2; exit 77; }

bench_start bbs-feed-bench
cd "$work"
cp "$build/bbs.cgi" "$work/bbs.cgi"
# shellcheck source=bench/boards.sh
source "$here/boards.sh"
make_boards

port=$(free_port)
start_cgi_lighttpd "$work" "$port" "/bbs.cgi?small"
bench_pids+=("$lighttpd_pid")
# Read whole before it is looked into: grep -q ending early under pipefail would fail the curl.
feed_sample=$(curl -s "http://127.0.0.1:$port/bbs.cgi?feed=atom&board=small")
[[ $feed_sample == *'<entry>'* ]] ||
  { echo "$BENCH_NAME: the feed of the small board holds no entry" >&2; exit 1; }

rps() { wrk -t 4 -c 16 -d "${seconds}s" "http://127.0.0.1:$port$1" | awk '/^Requests\/sec:/ {print $2}'; }
printf '%-6s %-12s %9s %9s %8s\n' board round page/s feed/s feed/page
for board in small full; do
  ratios=()
  for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then
      page=$(rps "/bbs.cgi?$board")
      feed=$(rps "/bbs.cgi?feed=atom&board=$board")
    else
      feed=$(rps "/bbs.cgi?feed=atom&board=$board")
      page=$(rps "/bbs.cgi?$board")
    fi
    ratio=$(python3 -c "print(f'{$feed / $page:.2f}')")
    ratios+=("$ratio")
    printf '%-6s %-12s %9.0f %9.0f %8s\n' "$board" "$r" "$page" "$feed" "$ratio"
  done
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')
  printf '%-6s %-12s %9s %9s %8s\n' "$board" median "" "" "$median"
done
printf 'page bytes: small %s, full %s; feed bytes: small %s, full %s\n' \
  "$(curl -s "http://127.0.0.1:$port/bbs.cgi?small" | wc -c)" "$(curl -s "http://127.0.0.1:$port/bbs.cgi?full" | wc -c)" \
  "$(curl -s "http://127.0.0.1:$port/bbs.cgi?feed=atom&board=small" | wc -c)" \
  "$(curl -s "http://127.0.0.1:$port/bbs.cgi?feed=atom&board=full" | wc -c)"
