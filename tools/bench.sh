#!/usr/bin/env bash
# Start-up and page times of bbs.cgi, measured with hyperfine (apt-get install hyperfine):
#   tools/bench.sh [build/bbs.cgi]
# Runs the program as a web server would, in a scratch board directory: the board page of an
# empty board and of a full one (max=4970 messages kept, about 290 KB), a picture, and a post.
set -euo pipefail
cgi=$(realpath "${1:-build/bbs.cgi}")
command -v hyperfine >/dev/null || { echo "install hyperfine (apt-get install hyperfine)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$cgi" "$dir/bbs.cgi"
cd "$dir"
export REMOTE_ADDR=127.0.0.1 SCRIPT_NAME=/bbs.cgi
./bbs.cgi >/dev/null # creates the default board
cp vovadovu.ini empty.ini
{
  sed 's/^max=50$/max=4970/' vovadovu.ini
  for k in $(seq 1 300); do
    echo "*<TD BGCOLOR=\"#778EFF\" NOWRAP WIDTH=\"100%\">message $k $(printf 'x%.0s' $(seq 1 800))</TD>"
  done
} >full.ini
body='name=bench&email=&homepage=&message=hello&cookie=havenotit'
hyperfine --warmup 20 --runs 300 -N \
  './bbs.cgi empty' \
  './bbs.cgi full' \
  './bbs.cgi side.gif'
printf '%s' "$body" >body.txt
hyperfine --warmup 5 --runs 200 --prepare 'cp empty.ini post.ini' \
  "sh -c 'CONTENT_LENGTH=${#body} ./bbs.cgi post post <body.txt >/dev/null'"
