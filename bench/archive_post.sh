#!/usr/bin/env bash
# A post that moves messages to the archive against one that does not, in one run:
#
#   bench/archive_post.sh [BUILD_DIR] [RUNS] [ROUNDS]     (bench/run.sh runs it; make bench)
#
# Two copies of the default board (archive=1, max=50: it keeps 55 messages), made by real posts
# of bench/boards.sh's three-line message, the post that is timed too.
# The "moving" board holds 55 messages, so its post moves six of them (appended to the month's
# part, which is synced) as well as rewriting the board; the "plain" board holds 50, so its post
# only rewrites the board. Each command gets its board back before every run. The two run in
# short rounds, in turn and in alternating order, pinned to one processor, so that a drift of the
# machine's speed weighs on both alike. Printed: p50 and p99 in ms and posts a second of each.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
runs=${2:-300}
rounds=${3:-10}
command -v hyperfine >/dev/null || { echo "bench: hyperfine is missing (apt-get install hyperfine)" >&2; exit 77; }
[ -x "$build/bbs.cgi" ] || { echo "bench: build $build/bbs.cgi first (make build)" >&2; exit 77; }
work=$(mktemp -d /tmp/bbs-archive-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$build/bbs.cgi" .
# shellcheck source=bench/boards.sh
source "$here/boards.sh"
./bbs.cgi >/dev/null # makes the default board, vovadovu.ini
# Post 56 finds 55 messages and moves six, leaving 50 and the archive's first part; posts 57 to
# 61 fill the board to 55 again.
for board in moving:61 plain:56; do
  name=${board%%:*}
  cp vovadovu.ini "$name.ini"
  post_n "$name" "${board##*:}" 3
  cp "$name.ini" "$name.orig"
  cp -a ".$name.archive" ".$name.archive.orig"
done
if [ "$(grep -ac '^\*' moving.ini)" -ne 55 ] || [ "$(grep -ac '^\*' plain.ini)" -ne 50 ]; then
  echo "bench: the boards do not hold 55 and 50 messages" >&2
  exit 1
fi
restore() { echo "sh -c 'cp $1.orig $1.ini && rm -rf .$1.archive && cp -a .$1.archive.orig .$1.archive'"; }
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi
QUERY_STRING=$(post_body 3)
export QUERY_STRING
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then order=(moving plain); else order=(plain moving); fi
  "${pin[@]}" hyperfine --style none -N --warmup 3 --runs $((runs / rounds + 1)) \
    --export-json "r$r.json" --command-name "${order[0]}" --command-name "${order[1]}" \
    --prepare "$(restore "${order[0]}")" --prepare "$(restore "${order[1]}")" \
    "./bbs.cgi post ${order[0]}" "./bbs.cgi post ${order[1]}" >/dev/null
done
python3 - "$rounds" <<'PY'
import json, sys
times = {"moving": [], "plain": []}
for r in range(1, int(sys.argv[1]) + 1):
    for res in json.load(open(f"r{r}.json"))["results"]:
        times[res["command"]] += res["times"]
print(f"{'post (same run, default board, max=50)':<46} {'p50 ms':>7} {'p99 ms':>7} {'posts/s':>8}")
for name, what in [("moving", "moves 6 messages to the archive (55 on board)"), ("plain", "moves none (50 on board)")]:
    t = sorted(times[name])
    p = lambda q: t[min(len(t) - 1, int(q * len(t)))] * 1000
    print(f"{what:<46} {p(0.5):7.2f} {p(0.99):7.2f} {len(t) / sum(t):8.0f}")
PY
