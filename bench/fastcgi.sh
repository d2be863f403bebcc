#!/usr/bin/env bash
# Throughput and latency of the board as a FastCGI program, side by side in one run under each
# web server, with wrk on 127.0.0.1 (bounded), against:
#   floor   the same server config running bench/floor_fcgi.c in the program's place, a
#           minimal libfcgi program that writes the same bytes (read once at its start), and
#           for a post first makes the same durable write as the board (lock, read, new file,
#           fsync, rename, directory fsync);
#   before  with BENCH_BASELINE=/path/to/bbs.cgi, that build under the same FastCGI setup, so
#           that two builds of the program are measured in one run;
#   CGI     the same server running the program as CGI (serve/SERVER.conf.in);
#   static  the same server sending the same page as a static file;
#   php     under nginx only: bench/php/board.php on Debian's php-fpm (pm = static, as many
#           processes as the program's own FastCGI setup runs, as the same user) behind nginx
#           with the program's nginx config, in which only the socket and the script differ. It
#           reads, parses and renders the board on every request, and its page bodies are
#           checked with cmp to be the program's, byte for byte, before anything is measured;
#           a post makes the floor's durable write (bench/php/post.php);
#   php-apcu  the same, with the part of the page that does not depend on the cookie kept in
#           APCu (apc.shm_size=32M) for as long as the board file's stat stays the same.
# Cases: the page of each board of BENCH_FCGI_MESSAGES, and a post to each board of
# BENCH_FCGI_POSTS, at each connection count of BENCH_FCGI_CONNECTIONS. A board is a number of
# messages, made by that many real posts of a three-line message with max= that number, or
# "full": about 300 KB of messages (bench/boards.sh). A board that is posted to is first posted
# to 20 times, so that every column writes a board already at the size that posts keep it at.
# And the page of each board of BENCH_FCGI_UNCHANGED ("50") asked with the entity tag that the
# column's own server gave it (If-None-Match), so a 304 without a body, beside the static
# column's server answering 304 for the same page as a file (the floor has no tags).
#
#   bench/fastcgi.sh [BUILD_DIR [BOARDS_DIR [RESULTS_DIR]]]     (run by bench/run.sh, make bench)
#   BENCH_FCGI_SERVERS=nginx BENCH_FCGI_MESSAGES="50 500" BENCH_FCGI_CONNECTIONS="1 16 64" \
#     BENCH_BASELINE=../old/build/bbs.cgi bench/fastcgi.sh build
#
# BOARDS_DIR holds small.orig (the board of 50) and full.orig as bench/boards.sh makes them
# (made here when not given). Every server runs the config that serve/serve.sh writes for
# `make serve`, so the figures are those of the configs in serve/. BENCH_FCGI_SECONDS (or
# BENCH_WRK_SECONDS) is each wrk run's length (3), BENCH_FCGI_ROUNDS the rounds (4), each case's
# columns back to back and in alternating order within a round; BENCH_FCGI_SERVERS the servers
# ("nginx apache lighttpd"), BENCH_FCGI_MESSAGES the boards ("50 full"), BENCH_FCGI_POSTS the
# boards posted to ("50"), BENCH_FCGI_CONNECTIONS wrk's connections ("16"); BENCH_FCGI_IN_PLACE
# set gives each board posted to a second name in every column, so that the program rewrites it in
# place rather than by rename (the floor renames all the same). Needs root or the
# current user for the servers, wrk, curl, cc and libfcgi-dev; a missing one exits with 77.
# BENCH_FCGI_PHP unset or empty (the default) measures the php columns under nginx when php-fpm
# with APCu is installed, and otherwise says that they are skipped; 1 requires them (exits with
# 77 without them: apt-get install -y php-fpm php-apcu); 0 leaves them out. The PHP peer sends
# no entity tags, so it has no 304 case, and php-apcu no post case (its post would be php's).
set -euo pipefail

build=$(realpath "${1:-build}")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
seconds=${BENCH_FCGI_SECONDS:-${BENCH_WRK_SECONDS:-3}}
rounds=${BENCH_FCGI_ROUNDS:-4}
servers=${BENCH_FCGI_SERVERS:-nginx apache lighttpd}
pages=${BENCH_FCGI_MESSAGES:-50 full}
posts=${BENCH_FCGI_POSTS-50}
unchanged=${BENCH_FCGI_UNCHANGED-50}
connections=${BENCH_FCGI_CONNECTIONS:-16}
in_place=${BENCH_FCGI_IN_PLACE:-}
baseline=${BENCH_BASELINE:+$(realpath "$BENCH_BASELINE")}

for n in $pages $posts $unchanged; do
  if ! [[ $n =~ ^(full|[1-9][0-9]{0,3})$ ]] || { [ "$n" != full ] && [ "$n" -gt 4970 ]; }; then
    echo "fastcgi bench: a board is a number of messages up to 4970 (the highest max=) or full, not $n" >&2
    exit 2
  fi
done
for c in $connections; do
  [[ $c =~ ^[1-9][0-9]{0,4}$ ]] || { echo "fastcgi bench: a connection count is a number above 0, not $c" >&2; exit 2; }
done
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "fastcgi bench: BENCH_BASELINE is no program: $BENCH_BASELINE" >&2; exit 2; }
php_mode=${BENCH_FCGI_PHP-}
[[ $php_mode =~ ^[01]?$ ]] || { echo "fastcgi bench: BENCH_FCGI_PHP is 1, 0 or empty, not $php_mode" >&2; exit 2; }

# shellcheck source=bench/lib.sh
source "$here/lib.sh"
BENCH_NAME="fastcgi bench"
need_tools "apt-get install wrk curl gcc python3 spawn-fcgi multiwatch" wrk curl cc python3 spawn-fcgi multiwatch
[ -f /usr/include/fcgiapp.h ] || { echo "fastcgi bench: libfcgi-dev is missing (apt-get install libfcgi-dev)" >&2; exit 77; }
[ -x "$build/bbs.cgi" ] || { echo "fastcgi bench: build $build/bbs.cgi first (make build)" >&2; exit 77; }

# The PHP peers' php-fpm (Debian names it by its version), with APCu; none when they are off or
# skipped. Their pages end in the footer's build-time texts, read from the build's CMake cache.
php_fpm=
php_shm=32M
if [ "$php_mode" != 0 ] && [[ " $servers " = *" nginx "* ]]; then
  php_missing=
  php_fpm=$(command -v php-fpm || find /usr/sbin /usr/bin -maxdepth 1 -name 'php-fpm[0-9]*' | sort -V | tail -n 1) || true
  [ -n "$php_fpm" ] || php_missing="php-fpm is missing"
  if [ -z "$php_missing" ]; then
    php_modules=$("$php_fpm" -m 2>/dev/null) || true
    [[ $'\n'$php_modules$'\n' = *$'\n'apcu$'\n'* ]] || php_missing="APCu is missing from $php_fpm"
    php_version=$("$php_fpm" -v 2>/dev/null) || true
  fi
  if [ -n "$php_missing" ]; then
    [ "$php_mode" != 1 ] || { echo "$BENCH_NAME: $php_missing (apt-get install -y php-fpm php-apcu)" >&2; exit 77; }
    echo "$BENCH_NAME: $php_missing (apt-get install -y php-fpm php-apcu): the php columns are skipped" >&2
    php_fpm=
  fi
  credits=$(sed -n 's/^BBS_CREDITS:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  contact=$(sed -n 's/^BBS_CONTACT:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$php_fpm" ] && { [ -z "$credits" ] || [ -z "$contact" ]; }; then
    echo "$BENCH_NAME: $build/CMakeCache.txt names no BBS_CREDITS and BBS_CONTACT for the PHP pages' footer" >&2
    [ "$php_mode" != 1 ] || exit 2
    echo "$BENCH_NAME: the php columns are skipped" >&2
    php_fpm=
  fi
fi

bench_start bbs-fcgi-bench
results=${3:-$work/results}
mkdir -p "$results"

# --- the boards, and the bytes each answer is made of ------------------------------------------
# The board of N messages is the board mN (mN.ini), the full board full; "full" and 50 are the
# boards of bench/boards.sh (small.orig is its board of 50), any other made here the same way.
boards=${2:-}
board_name() { if [ "$1" = full ]; then echo full; else echo "m$1"; fi; }
first_page=
for n in $pages; do first_page=$(board_name "$n") && break; done
[ -n "$first_page" ] || { echo "fastcgi bench: BENCH_FCGI_MESSAGES names no board" >&2; exit 2; }
all_boards=
for n in $pages $posts $unchanged; do [[ " $all_boards " = *" $n "* ]] || all_boards+=" $n"; done
if [ -z "$boards" ] && [[ " $all_boards " = *" full "* ]]; then
  boards=$work/boards
  mkdir -p "$boards"
  cp "$build/bbs.cgi" "$boards/bbs.cgi"
  # shellcheck source=bench/boards.sh
  (cd "$boards" && source "$here/boards.sh" && make_boards >/dev/null)
fi
# shellcheck source=bench/boards.sh
source "$here/boards.sh" # the request environment
post=$(post_body 3)      # the post of make_boards
answers=$work/answers
mkdir -p "$answers"
# A remembered author's cookie, which the form refills: Shift_JIS, entities to write, a character
# reference that stays one and one that does not.
php_cookie='theme=1; vovadovu=[name]%8e%52%93%63%26%2329483%3b%3c+[email]a%26b%22%40example.jp%26%231%3b+[homepage]http%3a%2f%2fexample.org%2f%3e'
# The page without its header lines: the static files, and the bodies the PHP peers must send.
page_body() { # response file, body file
  python3 -c 'import re, sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(re.split(b"\r?\n\r?\n", data, maxsplit=1)[1])' "$1" "$2"
}
cp "$build/bbs.cgi" "$answers/bbs.cgi"
(
  cd "$answers"
  ./bbs.cgi >/dev/null # the default board, vovadovu.ini, which a board of N messages starts from
  posted() { # board: a post to it, as the server passes one
    printf '%s' "$post" | REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded \
      CONTENT_LENGTH=${#post} ./bbs.cgi post "$1"
  }
  for n in $all_boards; do
    name=$(board_name "$n")
    if [ "$n" = full ]; then
      cp "$boards/full.orig" full.ini
    elif [ "$n" = 50 ] && [ -f "${boards:-/nonexistent}/small.orig" ]; then
      cp "$boards/small.orig" m50.ini
    else
      echo "bench: making the board of $n messages" >&2
      sed "s/^max=50\$/max=$n/" vovadovu.ini >"$name.ini"
      post_n "$name" "$n" 3
    fi
    if [[ " $posts " = *" $n "* ]]; then
      # To the size that posts keep it at; the last post's answer is the floor's, and the line
      # it put on top of the messages the floor's line.
      for _ in $(seq 20); do posted "$name" >"post+$name.response"; done
      sed -n '/^message lines:$/{n;p;q}' "$name.ini" >"post+$name.line"
      if ! grep -q '^Content-type: text/html' "post+$name.response" || [ ! -s "post+$name.line" ]; then
        echo "fastcgi bench: the post to $name did not come out" >&2
        exit 1
      fi
    fi
    ./bbs.cgi "$name" >"$name.response"
    grep -q '^Content-type: text/html' "$name.response" || { echo "fastcgi bench: the page of $name did not come out" >&2; exit 1; }
    page_body "$name.response" "$name.html"
    # What the table says of the board: messages kept and shown, and the board's and page's bytes.
    awk -v name="$name" -v page="$(stat -c %s "$name.html")" -v bytes="$(stat -c %s "$name.ini")" '
      /^max=/ { max = substr($0, 5) + 0 }
      kept != "" { kept++ }
      /^message lines:$/ { kept = 0 }
      END { print name, kept + 0, (max < kept ? max : kept), bytes, page }' "$name.ini" >>boards.txt
  done
  if [ -n "$php_fpm" ]; then
    HTTP_COOKIE=$php_cookie ./bbs.cgi "$first_page" >"$first_page.cookie-page"
    page_body "$first_page.cookie-page" "$first_page.cookie"
  fi
)
if [ -n "$baseline" ]; then
  mkdir -p "$work/baseline"
  cp "$answers/$first_page.ini" "$work/baseline/"
  # Into a file, not through grep -q: under pipefail a grep that stops at the first line fails
  # the pipe as soon as the program is stopped writing the rest of the page.
  (cd "$work/baseline" && "$baseline" "$first_page" >"$work/baseline/page") || true
  grep -q '^Content-type: text/html' "$work/baseline/page" ||
    { echo "fastcgi bench: $baseline does not answer the board page" >&2; exit 1; }
fi

cc -O2 -o "$work/floor_fcgi" "$here/floor_fcgi.c" -lfcgi

user=$(bench_user)

# Starts `serve/serve.sh NAME PORT` with PROGRAM in the board directory DIR (which gets the
# boards, and for the floor its answers), waits until it serves, and sets port[COLUMN].
declare -A ports=()
board_files() { # dir
  mkdir -p "$1/board" "$1/run"
  cp "$answers"/*.ini "$answers"/*.response "$1/board/"
  if [ -n "$posts" ]; then cp "$answers"/*.line "$1/board/"; fi
  if [ -n "$in_place" ]; then
    for n in $posts; do ln "$1/board/$(board_name "$n").ini" "$1/board/$(board_name "$n").second-name"; done
  fi
  if [ "$(id -u)" = 0 ]; then chown "$user:$user" "$1/board"/*; fi
}
serve() { # column, name, program, dir
  local column=$1 name=$2 program=$3 dir=$4
  ports[$column]=$(free_port)
  board_files "$dir"
  start_serve "$name" "${ports[$column]}" "$program" "$dir/board" "$dir/run" "$dir/serve.out"
  bench_pids+=("$serve_pid")
}

# The same server sending the pages as static files, the way it would for any file, as the
# server's user, with an access log like the board's configs.
serve_static() { # server, dir
  local server=$1 dir=$2 port pid
  port=$(free_port)
  ports[static]=$port
  mkdir -p "$dir/files" "$dir/run"
  cp "$answers"/*.html "$dir/files/"
  chmod 644 "$dir/files"/*
  if [ "$(id -u)" = 0 ]; then chown "$user:$user" "$dir/run"; fi
  case $server in
    nginx)
      cat >"$dir/run/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $dir/run/nginx.pid;
error_log $dir/run/error.log warn;
$( [ "$(id -u)" = 0 ] && echo "user $user $user;")
events { worker_connections 256; }
http {
  access_log $dir/run/access.log;
  default_type text/html;
  client_body_temp_path $dir/run/client_body_temp;
  proxy_temp_path $dir/run/proxy_temp;
  fastcgi_temp_path $dir/run/fastcgi_temp;
  uwsgi_temp_path $dir/run/uwsgi_temp;
  scgi_temp_path $dir/run/scgi_temp;
  server { listen 127.0.0.1:$port; root $dir/files; }
}
EOF
      nginx -p "$dir/run" -c "$dir/run/nginx.conf" -e "$dir/run/error.log" &
      ;;
    lighttpd)
      cat >"$dir/run/lighttpd.conf" <<EOF
server.compat-module-load = "disable"
server.modules = ("mod_staticfile", "mod_accesslog")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$dir/files"
server.errorlog = "$dir/run/error.log"
accesslog.filename = "$dir/run/access.log"
$( [ "$(id -u)" = 0 ] && printf 'server.username = "%s"\nserver.groupname = "%s"\n' "$user" "$user")
EOF
      lighttpd -D -f "$dir/run/lighttpd.conf" &
      ;;
    apache)
      cat >"$dir/run/apache.conf" <<EOF
ServerRoot "$dir/run"
DefaultRuntimeDir "$dir/run"
PidFile "$dir/run/apache.pid"
LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
Listen 127.0.0.1:$port
ServerName 127.0.0.1
MaxKeepAliveRequests 0
$( [ "$(id -u)" = 0 ] && printf 'User %s\nGroup %s\n' "$user" "$user")
ErrorLog "$dir/run/error.log"
LogFormat "%h %l %u %t \"%r\" %>s %b" common
CustomLog "$dir/run/access.log" common
DocumentRoot "$dir/files"
<Directory "$dir/files">
  Require all granted
</Directory>
EOF
      setsid apache2 -f "$dir/run/apache.conf" -DFOREGROUND &
      ;;
  esac
  pid=$!
  bench_pids+=("$pid")
  wait_for_page "$port" "/$first_page.html" "static $server"
}

# Waits up to 5 s for PORT to answer PATH; WHAT did not start when it does not.
wait_for_page() { # port, path, what
  for _ in $(seq 1 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$1$2" && return 0
    sleep 0.05
  done
  echo "fastcgi bench: $3 did not start" >&2
  exit 1
}

# --- the PHP peers ------------------------------------------------------------------------------
# As many php-fpm processes as the program's own FastCGI setup runs: fcgi_procs of serve/fastcgi.sh.
# shellcheck source=serve/fastcgi.sh
source "$root/serve/fastcgi.sh"
# A PHP string literal: in single quotes every byte stands for itself but a quote or backslash.
php_literal() {
  local text=${1//\\/\\\\}
  printf "'%s'" "${text//\'/\\\'}"
}
if [ -n "$php_fpm" ]; then
  printf "<?php\n// The footer's build-time texts of the build measured (its CMake cache).\nreturn ['credits' => %s, 'contact' => %s];\n" \
    "$(php_literal "$credits")" "$(php_literal "$contact")" >"$work/site.php"
fi

# php-fpm running bench/php/board.php in DIR/board, APCu on (1) or off (0), and nginx in front of
# it with the config that serve/serve.sh writes for nginx-fastcgi, but for its socket and
# script; both as the server's user, and started and stopped by the bench, not by a service.
serve_php() { # column, dir, apcu (1 or 0)
  local column=$1 board=$2/board run=$2/run apcu=$3 conf text pid
  ports[$column]=$(free_port)
  board_files "$2"
  cp "$here/php/board.php" "$here/php/post.php" "$work/site.php" "$board/"
  conf=$("$root/serve/serve.sh" --prepare nginx-fastcgi "${ports[$column]}" "$board" "$run" "$build/bbs.cgi")
  text=$(<"$conf")
  text=${text//"fastcgi_pass unix:$run/bbs-fcgi.sock;"/"fastcgi_pass unix:$run/php-fpm.sock;"}
  text=${text//"SCRIPT_FILENAME $board/bbs.cgi;"/"SCRIPT_FILENAME $board/board.php;"}
  if [[ $text = *"fastcgi_pass unix:$run/bbs-fcgi.sock;"* || $text != *"fastcgi_pass unix:$run/php-fpm.sock;"* ||
    $text != *"SCRIPT_FILENAME $board/board.php;"* ]]; then
    echo "fastcgi bench: $conf no longer names the program's socket and script where this bench looks" >&2
    exit 1
  fi
  printf '# %s, with php-fpm and bench/php/board.php in the place of the program (bench/fastcgi.sh).\n%s\n' \
    "$conf" "$text" >"$run/nginx-php.conf"
  cat >"$run/php-fpm.conf" <<EOF
[global]
pid = $run/php-fpm.pid
error_log = $run/php-fpm.log
daemonize = no

[board]
$( [ "$(id -u)" = 0 ] && printf 'user = %s\ngroup = %s\nlisten.owner = %s\nlisten.group = %s\n' "$user" "$user" "$user" "$user")
listen = $run/php-fpm.sock
listen.mode = 0660
; As the program's processes: a fixed number, each replaced after its 10,000th request.
pm = static
pm.max_children = $fcgi_procs
pm.max_requests = 10000
EOF
  # APCu's memory is set up once, in the master, so its bound is given to the master, not to the
  # pool. No character set is added to the program's "Content-type: text/html".
  env -i PATH=/usr/bin:/bin "$php_fpm" --nodaemonize --fpm-config "$run/php-fpm.conf" -d apc.enabled="$apcu" \
    -d apc.shm_size="$php_shm" -d default_charset= 2>>"$run/php-fpm.log" </dev/null &
  pid=$!
  bench_pids+=("$pid")
  for _ in $(seq 1 100); do
    [ -S "$run/php-fpm.sock" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.05
  done
  [ -S "$run/php-fpm.sock" ] || { echo "fastcgi bench: php-fpm did not start:" >&2; cat "$run/php-fpm.log" >&2; exit 1; }
  nginx -p "$run" -c "$run/nginx-php.conf" -e "$run/error.log" </dev/null &
  bench_pids+=("$!")
  wait_for_page "${ports[$column]}" "/bbs.cgi?$first_page" "nginx with php-fpm ($column)"
}

# Before anything is measured: the body of the page of each board measured, and of the first
# with a remembered author's cookie, as COLUMN sends it, must be the program's to the byte.
check_php_pages() { # column
  local n
  for n in $pages; do php_page_is "$1" "$(board_name "$n")" "$answers/$(board_name "$n").html"; done
  php_page_is "$1" "$first_page" "$answers/$first_page.cookie" "Cookie: $php_cookie"
}
php_page_is() { # column, board, the program's body, [request header]
  local got=$work/php-page header=()
  [ -z "${4:-}" ] || header=(-H "$4")
  curl -sf "${header[@]}" -o "$got" "http://127.0.0.1:${ports[$1]}/bbs.cgi?$2" ||
    { echo "fastcgi bench: the $1 column did not answer the page of $2" >&2; exit 1; }
  if ! cmp "$got" "$3" >&2; then
    echo "fastcgi bench: the $1 column's page of $2${4:+ with a cookie} is not the program's, byte for byte" >&2
    exit 1
  fi
}

# wrk on PORT PATH with CONNECTIONS (a POST of $post for a post, from the user agent of the posts
# that made the boards, so that its message line is theirs and the floor's): requests per second, the
# median and 99th percentile latency, and the answers that were not 2xx or 3xx and the socket
# errors, in RESULTS/fastcgi.rps. A request slower than wrk's usual 2 s counts in the rate, not as
# an error.
write_post_script "$work/post.lua"
measure() { # name, port, path, connections, [post], [entity tag, asked for as If-None-Match]
  local name=$1 port=$2 path=$3 conns=$4 script=() out
  [ -n "${5:-}" ] && script=(-s "$work/post.lua")
  [ -n "${6:-}" ] && script=(-H "If-None-Match: $6")
  out=$(wrk -t $((conns < 4 ? conns : 4)) -c "$conns" -d "${seconds}s" --timeout 10s --latency "${script[@]}" \
    "http://127.0.0.1:$port$path")
  echo "$name $(wrk_figures <<<"$out")" >>"$results/fastcgi.rps"
}

# The entity tag that PORT's server sends for PATH.
etag_of() { # port, path
  local head
  head=$(curl -s -o /dev/null -D - "http://127.0.0.1:$1$2" | tr -d '\r')
  sed -n 's/^[Ee][Tt][Aa][Gg]: //p' <<<"$head"
}

cases=()
for n in $pages; do cases+=("page:$(board_name "$n")"); done
for n in $posts; do cases+=("post:$(board_name "$n")"); done
for n in $unchanged; do cases+=("unchanged:$(board_name "$n")"); done
: >"$results/fastcgi.rps"
for server in $servers; do
  php=
  if [ "$server" = nginx ] && [ -n "$php_fpm" ]; then php=1; fi
  columns=(fastcgi ${baseline:+before} floor ${php:+php php-apcu} cgi static)
  echo "bench: $server: FastCGI${baseline:+, the build before}, its floor${php:+, the PHP peers}, CGI and static files, wrk ${seconds} s each" >&2
  d=$work/$server
  serve fastcgi "$server-fastcgi" "$build/bbs.cgi" "$d/fastcgi"
  if [ -n "$baseline" ]; then serve before "$server-fastcgi" "$baseline" "$d/before"; fi
  serve floor "$server-fastcgi" "$work/floor_fcgi" "$d/floor"
  if [ -n "$php" ]; then
    serve_php php "$d/php" 0
    serve_php php-apcu "$d/php-apcu" 1
    check_php_pages php
    # php-apcu three times: its first read of each board is not trusted (the files were just
    # copied), the read 2 s later is, and the third page comes from APCu.
    check_php_pages php-apcu
    sleep 2
    check_php_pages php-apcu
    check_php_pages php-apcu
  fi
  serve cgi "$server" "$build/bbs.cgi" "$d/cgi"
  serve_static "$server" "$d/static"
  # The columns of a case back to back, in alternating order: the speed of a shared machine
  # drifts within minutes, and then weighs on the columns of a round alike.
  for ((r = 1; r <= rounds; r++)); do
    for conns in $connections; do
      for case in "${cases[@]}"; do
        order=("${columns[@]}")
        ((r % 2)) || for ((i = 0; i < ${#columns[@]}; i++)); do order[i]=${columns[${#columns[@]} - 1 - i]}; done
        for column in "${order[@]}"; do
          name="$server $column $case $conns $r"
          case $column/$case in
            static/post:* | floor/unchanged:* | php*/unchanged:* | php-apcu/post:*) ;;
            static/page:*) measure "$name" "${ports[$column]}" "/${case#page:}.html" "$conns" ;;
            static/unchanged:*)
              path="/${case#unchanged:}.html"
              measure "$name" "${ports[$column]}" "$path" "$conns" "" "$(etag_of "${ports[$column]}" "$path")"
              ;;
            */unchanged:*)
              path="/bbs.cgi?${case#unchanged:}"
              measure "$name" "${ports[$column]}" "$path" "$conns" "" "$(etag_of "${ports[$column]}" "$path")"
              ;;
            */post:*) measure "$name" "${ports[$column]}" "/bbs.cgi?post+${case#post:}" "$conns" post ;;
            *) measure "$name" "${ports[$column]}" "/bbs.cgi?${case#page:}" "$conns" ;;
          esac
        done
      done
    done
  done
  stop_started
done

php_info=-
[ -z "$php_fpm" ] || php_info="${php_version%%$'\n'*}, pm = static with $fcgi_procs processes; php-apcu: apc.shm_size=$php_shm"
python3 - "$results/fastcgi.rps" "$answers/boards.txt" "$seconds" "$rounds" "$servers" "$connections" \
  "${baseline:--}" "$php_info" "${in_place:+in place}" <<'EOF'
import statistics
import sys
from collections import defaultdict

path, boards_path, seconds, rounds, servers, connections, baseline, php, in_place = sys.argv[1:]
boards = {}
for line in open(boards_path):
    name, kept, shown, size, page = line.split()
    boards[name] = (int(kept), int(shown), int(size), int(page))
runs = defaultdict(dict)  # (server, column, case, conns) -> round -> (rps, p50, p99)
bad = defaultdict(int)
keys = []
for line in open(path):
    server, column, case, conns, rnd, rps, p50, p99, b = line.split()
    runs[server, column, case, conns][rnd] = (float(rps), float(p50), float(p99))
    bad[server, column, case, conns] += int(b)
    if (server, case, conns) not in keys:
        keys.append((server, case, conns))
columns = [c for c in ("fastcgi", "before", "floor", "php", "php-apcu", "cgi", "static") if any(k[1] == c for k in runs)]
titles = {"fastcgi": "FastCGI", "before": "before", "floor": "floor", "php": "php", "php-apcu": "php-apcu", "cgi": "CGI",
          "static": "static"}


def board(name):
    kept, shown, size, page = boards[name]
    count = f"{kept} messages" + (", all shown" if kept == shown else f", {shown} shown (max={shown})")
    if name.startswith("m") and int(name[1:]) > kept:
        count = f"{name[1:]} posted, {count} (the rest past the board's size limit)"
    return f"{name}: {count}, {size:,} B; its page {page:,} B"


def what(case):
    kind, name = case.split(":")
    kept, shown, size, page = boards[name]
    if kind == "page":
        return f"board page, {shown} messages ({page:,} B)"
    if kind == "unchanged":
        return f"board page, {shown} messages, unchanged (304)"
    return f"post, board of {kept} messages ({size:,} B)"


def median(server, column, case, conns, i):
    r = runs.get((server, column, case, conns))
    return statistics.median(v[i] for v in r.values()) if r else None


def ratio_of(server, case, conns, column, other):
    """The median over the rounds of each round's ratio: its two runs were measured side by side."""
    a, b = runs.get((server, column, case, conns), {}), runs.get((server, other, case, conns), {})
    ratios = [a[r][0] / b[r][0] for r in a if r in b and b[r][0] > 0]
    return statistics.median(ratios) if ratios else None


def table(header, rows):
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print("  ".join(c.ljust(w) if i < 2 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())


print()
print("FastCGI bench, the columns of each case side by side in every round:")
print(f"  servers      {servers}")
print(f"  connections  {connections}")
print(f"  wrk          {seconds} s a run, {rounds} rounds")
for i, name in enumerate(boards):
    print(f"  {'boards' if i == 0 else '':11}  {board(name)}")
if baseline != "-":
    print(f"  before       {baseline}")
if in_place:
    print("  rewrites     in place: each board posted to has a second name")
if php != "-" and any(k[1] == "php" for k in runs):
    print(f"  php          {php}")
print()
print("Requests per second, and the median and 99th percentile latency in ms (medians over the rounds):")
header = ["server", "what", "conns"] + [h for c in columns for h in (titles[c], "p50/p99")]
rows, notes = [], []
for server, case, conns in keys:
    row = [server, what(case), conns]
    for c in columns:
        rate = median(server, c, case, conns, 0)
        row += ["-", ""] if rate is None else [
            f"{rate:,.0f}", f"{median(server, c, case, conns, 1):.2f}/{median(server, c, case, conns, 2):.2f}"]
        if bad[server, c, case, conns]:
            notes.append(f"{server} {titles[c]} {case} at {conns} connections: "
                         f"{bad[server, c, case, conns]} answers not 2xx/3xx or socket errors")
    rows.append(row)
table(header, rows)
print()
print("The FastCGI program's rate against each column measured beside it (median of the rounds' ratios):")
others = [c for c in columns if c != "fastcgi"]
header = ["server", "what", "conns"] + [f"F/{titles[c]}" for c in others] + ["target", "met"]
rows = []
for server, case, conns in keys:
    ratios = {c: ratio_of(server, case, conns, "fastcgi", c) for c in others}
    if case.startswith("post:"):
        target, met = ">= 1.0 x CGI", (ratios["cgi"] or 0) >= 1.0
    elif case.startswith("unchanged:"):
        target, met = "vs the server's own 304", None
    else:
        target, met = ">= 0.9 x floor", (ratios["floor"] or 0) >= 0.9
    if bad[server, "fastcgi", case, conns]:
        met = False  # a rate of failures is no rate
    rows.append([server, what(case), conns] + ["-" if ratios[c] is None else f"{ratios[c]:.2f}" for c in others]
                + [target, "-" if met is None else "yes" if met else "NO"])
table(header, rows)
for n in notes:
    print("note:", n)
EOF
