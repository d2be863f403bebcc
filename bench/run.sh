#!/usr/bin/env bash
# The benchmark: bbs.cgi against the floor that any program doing the same job must pay, each
# pair measured side by side in one run on the same files, and printed as a table of ratios.
#
#   bench/run.sh [BUILD_DIR]        (make bench)
#
# Public tools only: hyperfine (process timings), valgrind's callgrind (instruction counts, and
# bench/instructions.sh's against a committed baseline), lighttpd and wrk (throughput on
# 127.0.0.1, bounded; bench/fastcgi.sh's under nginx, Apache and lighttpd as FastCGI, and
# bench/flood.sh's under a flood of wrong passwords), Google
# Benchmark (in-process timings); bench/archive_post.sh times a post that moves messages to the
# archive against one that does not.
# BENCH_RUNS, BENCH_ROUNDS, BENCH_WRK_SECONDS and BENCH_MIN_TIME shorten or lengthen the runs; BENCH_KEEP=1
# keeps the boards, results and callgrind profiles.
set -euo pipefail

build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
runs=${BENCH_RUNS:-1000}
wrk_seconds=${BENCH_WRK_SECONDS:-10}
min_time=${BENCH_MIN_TIME:-0.5}

# The servers are in /usr/sbin, which a normal user's PATH often lacks: found there, a server is
# there, and runs from there.
PATH=$PATH:/usr/sbin:/sbin
# A missing tool or program exits with 77, which the test run counts as skipped.
for tool in hyperfine valgrind wrk lighttpd cc curl python3 iconv; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (apt-get install hyperfine valgrind wrk lighttpd gcc curl python3)" >&2; exit 77; }
done
[ -x "$build/bbs.cgi" ] || { echo "bench: build $build/bbs.cgi first (make build)" >&2; exit 77; }
[ -x "$build/bench/inprocess_bench" ] || { echo "bench: $build/bench/inprocess_bench is missing (apt-get install libbenchmark-dev, then make build)" >&2; exit 77; }

work=$(mktemp -d /tmp/bbs-bench.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "${BENCH_KEEP:-}" ]; then echo "bench: files kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
results=$work/results
mkdir -p "$results"

# --- the floors: minimal static C programs -------------------------------------------------
cc -O2 -static -o "$work/floor_page" "$here/floor_page.c"
cc -O2 -static -o "$work/floor_rewrite" "$here/floor_rewrite.c"
cc -O2 -static -DDIRSYNC -o "$work/floor_rewrite_dirsync" "$here/floor_rewrite.c"

# --- the boards, made by real posts -----------------------------------------------------------
cd "$work"
cp "$build/bbs.cgi" "$work/bbs.cgi"
# shellcheck source=bench/boards.sh
source "$here/boards.sh"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
make_boards

# --- hyperfine pairs ----------------------------------------------------------------------------
# Each pair runs in many short rounds, the two commands in turn and in alternating order, pinned
# to one processor: on a shared or virtual machine the speed drifts by tens of percent within a
# minute, and a drift then weighs on both sides of a round alike. The table takes the median of
# the rounds' ratios.
rounds=${BENCH_ROUNDS:-20}
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$(($(nproc) - 1))"); fi
pair() { # name, program command, floor command, [prepare]
  local r first second
  for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then first=$2 second=$3; else first=$3 second=$2; fi
    local args=(--style none -N --warmup 5 --runs $((runs / rounds + 1)) --export-json "$results/$1.r$r.json")
    if [ -n "${4:-}" ]; then args+=(--prepare "$4" --prepare "$4"); fi
    "${pin[@]}" hyperfine "${args[@]}" "$first" "$second" >/dev/null
  done
}
echo "bench: board pages" >&2
pair page_small "./bbs.cgi small" "./floor_page small.ini"
pair page_full "./bbs.cgi full" "./floor_page full.ini"
# The package's bbs.cgi is linked against Debian's shared libsodium and libfcgi with Debian's
# hardening flags (debian/rules); a CGI request then pays the dynamic loader's start-up on top.
# Built here the same way, it runs the small board page against the static program.
if [ -n "$(find /usr/lib -name libsodium.so -print -quit)" ]; then
  echo "bench: start-up, shared libraries against static" >&2
  (eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh 2>/dev/null)" &&
    cmake -S "$here/.." -B "$work/shared-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBBS_TESTS=OFF \
      -DBBS_SHARED_LIBS=ON >/dev/null && cmake --build "$work/shared-build" -j "$(nproc)" --target bbs_cgi >/dev/null)
  mkdir -p "$work/shared"
  cp "$work/shared-build/bbs.cgi" small.ini "$work/shared/"
  pair startup_shared "./shared/bbs.cgi small" "./bbs.cgi small"
fi
echo "bench: admin list" >&2
QUERY_STRING=$admin_body pair admin_full "./bbs.cgi admin full" "./floor_page full.ini"
echo "bench: posts" >&2
QUERY_STRING=$post pair post_small "./bbs.cgi post small" "./floor_rewrite small.ini" "cp small.orig small.ini"
QUERY_STRING=$post pair post_small_dirsync "./bbs.cgi post small" "./floor_rewrite_dirsync small.ini" "cp small.orig small.ini"
QUERY_STRING=$post pair post_full "./bbs.cgi post full" "./floor_rewrite full.ini" "cp full.orig full.ini"
QUERY_STRING=$post pair post_full_dirsync "./bbs.cgi post full" "./floor_rewrite_dirsync full.ini" "cp full.orig full.ini"

# --- instruction counts ---------------------------------------------------------------------
echo "bench: callgrind" >&2
instructions() { # out-name, command...
  local out=$results/$1.callgrind
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>"$out.log"
  awk '/^summary:/ {print $2}' "$out" >"$out.count"
}
instructions ir_page_full ./bbs.cgi full
instructions ir_floor_page ./floor_page full.ini
cp full.orig full.ini
QUERY_STRING=$post instructions ir_post_full ./bbs.cgi post full
instructions ir_floor_rewrite ./floor_rewrite full.ini
# The program's counts against the committed baseline (bench/instructions_baseline.txt); a short
# run measures one case, to know that the script works.
ir_cases=()
if ((runs < 1000)); then ir_cases=(page_small); fi
"$here/instructions.sh" "$build" "${ir_cases[@]}" >"$results/instructions.txt"

# --- throughput under lighttpd ----------------------------------------------------------------
echo "bench: lighttpd with wrk, ${wrk_seconds} s each" >&2
page_bytes=$(./bbs.cgi small | wc -c)
cc -O2 -static -DPAGE_BYTES="$page_bytes" -o "$work/floor.cgi" "$here/floor_cgi.c"
port=$(free_port)
start_cgi_lighttpd "$work" "$port" /floor.cgi
server_pid=$lighttpd_pid
throughput() { # name, path
  wrk -t 4 -c 16 -d "${wrk_seconds}s" "http://127.0.0.1:$port$2" | awk '/^Requests\/sec:/ {print $2}' >"$results/$1.rps"
}
throughput rps_board "/bbs.cgi?small"
throughput rps_floor "/floor.cgi"
throughput rps_board2 "/bbs.cgi?small"
throughput rps_floor2 "/floor.cgi"
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=

# --- the feed's views against the board page's, under lighttpd as CGI --------------------------
# bench/feed.sh, on boards of its own made the same way; a short run takes one round.
echo "bench: the feed against the board page" >&2
feed_rounds=${BENCH_FEED_ROUNDS:-3}
if ((runs < 1000)); then feed_rounds=1; fi
feed_rc=0
BENCH_FEED_ROUNDS=$feed_rounds BENCH_WRK_SECONDS=$wrk_seconds "$here/feed.sh" "$build" >"$results/feed.txt" || feed_rc=$?
if ((feed_rc == 77)); then echo "bench: feed skipped" >"$results/feed.txt"; elif ((feed_rc != 0)); then exit "$feed_rc"; fi

# --- the program as FastCGI, under each server, against its floor, CGI and static files -------
# bench/fastcgi.sh, on the same boards; a short run measures nginx alone, once. Skipped, with
# the reason, when a package is missing.
fcgi_servers=${BENCH_FCGI_SERVERS:-nginx apache lighttpd}
fcgi_rounds=${BENCH_FCGI_ROUNDS:-4}
if ((runs < 1000)); then fcgi_servers=${BENCH_FCGI_SERVERS:-nginx} fcgi_rounds=${BENCH_FCGI_ROUNDS:-1}; fi
fcgi_rc=0
BENCH_FCGI_SERVERS=$fcgi_servers BENCH_FCGI_ROUNDS=$fcgi_rounds BENCH_FCGI_SECONDS=${BENCH_FCGI_SECONDS:-$((wrk_seconds < 3 ? wrk_seconds : 3))} "$here/fastcgi.sh" "$build" "$work" "$results" \
  >"$results/fastcgi.txt" || fcgi_rc=$?
if ((fcgi_rc == 77)); then echo "bench: FastCGI skipped" >"$results/fastcgi.txt"; elif ((fcgi_rc != 0)); then exit "$fcgi_rc"; fi

# --- a flood of wrong passwords beside views and posts, under nginx as FastCGI -----------------
# bench/flood.sh; skipped, with the reason, when a package is missing.
flood_rc=0
BENCH_FLOOD_SECONDS=${BENCH_FLOOD_SECONDS:-$((wrk_seconds < 5 ? wrk_seconds : 5))} "$here/flood.sh" "$build" \
  >"$results/flood.txt" || flood_rc=$?
if ((flood_rc == 77)); then echo "bench: flood skipped" >"$results/flood.txt"; elif ((flood_rc != 0)); then exit "$flood_rc"; fi

# --- a post that moves messages to the archive against one that does not ----------------------
# bench/archive_post.sh, on boards of its own; a short run takes a few runs in two rounds.
echo "bench: posts that move messages to the archive" >&2
archive_rc=0
if ((runs < 1000)); then archive_args=(20 2); else archive_args=(300 10); fi
"$here/archive_post.sh" "$build" "${archive_args[@]}" >"$results/archive_post.txt" || archive_rc=$?
if ((archive_rc == 77)); then echo "bench: archive posts skipped" >"$results/archive_post.txt"; elif ((archive_rc != 0)); then exit "$archive_rc"; fi

# --- in-process ---------------------------------------------------------------------------------
echo "bench: in-process (Google Benchmark)" >&2
"$build/bench/inprocess_bench" --benchmark_min_time="$min_time" --benchmark_format=json \
  --benchmark_out="$results/inprocess.json" --benchmark_out_format=json \
  --corpus="$corpus" --board=full.orig >/dev/null

python3 "$here/table.py" "$results" "$(stat -c %s small.orig)" "$(stat -c %s full.orig)" "$page_bytes"
echo
cat "$results/instructions.txt"
cat "$results/feed.txt"
cat "$results/fastcgi.txt"
cat "$results/flood.txt"
cat "$results/archive_post.txt"

# --- the kanji code guess's accuracy over real lines ------------------------------------------
# Figures only; a short run takes every 50th line. Skipped, with the reason, when nkf or
# manpages-ja is missing.
echo "bench: kanji code guess accuracy" >&2
kanji_every=2
if ((runs < 1000)); then kanji_every=50; fi
kanji_rc=0
KANJI_EVERY=$kanji_every "$here/kanji_accuracy.sh" || kanji_rc=$?
if ((kanji_rc == 77)); then echo "bench: kanji accuracy skipped" >&2; elif ((kanji_rc != 0)); then exit "$kanji_rc"; fi
"$here/spam_table.sh" "$build" || [ $? -eq 77 ]
