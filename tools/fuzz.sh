#!/bin/sh
# Runs every fuzz target in DIR for SECONDS seconds each, over its corpus in tests/fuzz/corpus/.
# MODE "smoke" works on a copy of the corpus (make test); "grow" adds new inputs to the corpus.
# Crashes are saved as tests/fuzz/crashes/<target>-* : add them to the corpus once fixed.
set -eu
dir=$1
seconds=$2
mode=${3:-smoke}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$root/tests/fuzz/crashes"
status=0
total_runs=0
for target in "$dir"/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus="$root/tests/fuzz/corpus/$name"
  mkdir -p "$corpus"
  if [ "$mode" = grow ]; then
    use="$corpus"
  else
    use="$work/$name"
    mkdir -p "$use"
    cp -r "$corpus/." "$use/"
  fi
  log="$work/$name.log"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$root/tests/fuzz/crashes/$name-" "$use" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  size=$(find "$use" -type f | wc -l)
  total_runs=$((total_runs + ${runs:-0}))
  echo "fuzz: $name: $result, ${runs:-0} executions in ${seconds}s, corpus $size inputs"
  [ -n "${BBS_SUMMARY_DIR:-}" ] &&
    echo "fuzz: $name: ${runs:-0} executions in ${seconds}s, corpus $size inputs, $result" >>"$BBS_SUMMARY_DIR/fuzz.txt"
done
echo "fuzz: $total_runs executions in all"
exit $status
