#!/usr/bin/env bash
# A post that moves messages to the archive against one that does not, in one run on the same
# board: bench/archive_post.sh [BUILD_DIR] [RUNS]. The board keeps max=50 (55 messages); before
# each "moving" post it holds 55, so the post moves six messages (appended to the month's part,
# which is synced) as well as rewriting the board; before each "plain" post it holds 50.
# Printed: p50 and p99 in ms and posts a second of each (one process at a time, hyperfine).
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-300}
command -v hyperfine >/dev/null || { echo "bench: hyperfine is missing" >&2; exit 77; }
work=$(mktemp -d /tmp/bbs-archive-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$build/bbs.cgi" .
export GATEWAY_INTERFACE=CGI/1.1 REMOTE_ADDR=127.0.0.1 SCRIPT_NAME=/bbs.cgi
body='name=bench&email=&homepage=&message=%82%A0%82%A2%82%A4%82%A6%82%A8+benchmark+text+of+a+post&kanji=%8A%BF%8E%9A'
post() { printf '%s' "$body" | REQUEST_METHOD=POST CONTENT_LENGTH=${#body} ./bbs.cgi post "$@" >/dev/null; }
REQUEST_METHOD=GET ./bbs.cgi >/dev/null
for n in 55 50; do
  rm -rf b$n.ini .b$n.archive
  cp vovadovu.ini b$n.ini
  # The first 61 posts move six once, so the part exists; then fill to n.
  for ((k = 0; k < 61; k++)); do post b$n; done
  rm -rf b$n.ini.hold; sed -n p b$n.ini >/dev/null
  while [ "$(grep -ac '^\*' b$n.ini)" -lt "$n" ]; do post b$n; done
  while [ "$(grep -ac '^\*' b$n.ini)" -gt "$n" ]; do sed -i '0,/^\*/{//d}' b$n.ini; done
  cp b$n.ini b$n.orig
  cp -a .b$n.archive .b$n.archive.orig
done
export REQUEST_METHOD=POST CONTENT_LENGTH=${#body}
printf '%s' "$body" >body
hyperfine --style none -N --warmup 5 --runs "$runs" --export-json times.json \
  --prepare 'sh -c "cp b55.orig b55.ini && rm -rf .b55.archive && cp -a .b55.archive.orig .b55.archive"' \
  --prepare 'sh -c "cp b50.orig b50.ini && rm -rf .b50.archive && cp -a .b50.archive.orig .b50.archive"' \
  --input body './bbs.cgi post b55' './bbs.cgi post b50' >/dev/null
python3 - <<'PY'
import json
r = json.load(open("times.json"))["results"]
print(f"{'post':<44} {'p50 ms':>8} {'p99 ms':>8} {'posts/s':>8}")
for name, res in zip(["moves 6 messages to the archive", "moves none (same board, 50 messages)"], r):
    t = sorted(res["times"])
    p = lambda q: t[min(len(t) - 1, int(q * len(t)))] * 1000
    print(f"{name:<44} {p(0.5):8.2f} {p(0.99):8.2f} {1 / res['mean']:8.0f}")
PY
