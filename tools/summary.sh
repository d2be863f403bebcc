#!/usr/bin/env bash
# The end of make test: one line per area with its figures, then the tests of both builds in all.
set -u
echo "== summary =="
# The figures of the first build (the others run the same tests again, under sanitizers).
[ -d "$1/summary" ] && cat "$1"/summary/*.txt 2>/dev/null
passed=0
failed=0
skipped=0
for build in "$@"; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$build/ctest.log" 2>/dev/null | tail -n 1)
  [ -n "$line" ] || continue
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  # ctest counts a skipped test as passed; it lists them apart, each with its name.
  names=$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$build/ctest.log")
  skip=0
  [ -n "$names" ] && skip=$(wc -l <<<"$names")
  echo "tests: $build: $((total - bad - skip)) of $total passed, $bad failed, $skip skipped"
  [ -n "$names" ] && sed 's/^/  skipped: /' <<<"$names"
  passed=$((passed + total - bad - skip))
  failed=$((failed + bad))
  skipped=$((skipped + skip))
done
echo "$passed passed, $failed failed, $skipped skipped"
