# Shell helpers of the benches (bench/fastcgi.sh, flood.sh, feed.sh, run.sh); sourced, not run.
# shellcheck shell=bash disable=SC2154,SC2034 # root is the sourcing bench's; it reads what is set here

# Exits with 77 (the tests' "skipped") when one of the commands is missing, saying what installs
# them.
need_tools() { # install-hint, command...
  local hint=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || [ -x "/usr/bin/$tool" ] ||
      { echo "$BENCH_NAME: $tool is missing ($hint)" >&2; exit 77; }
  done
}

# The bench's scratch directory in work, and the processes that it starts, which it adds to
# bench_pids: all stopped, and the directory removed (kept with BENCH_KEEP set), when it ends.
bench_start() { # directory name prefix
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  chmod 755 "$work"
  bench_pids=()
  trap bench_end EXIT
}
stop_started() {
  local pid
  for pid in "${bench_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  bench_pids=()
}
bench_end() {
  stop_started
  if [ -n "${BENCH_KEEP:-}" ]; then echo "$BENCH_NAME: files kept in $work" >&2; else rm -rf "$work"; fi
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The user the servers run the program as: www-data when run as root, else the current user.
bench_user() { if [ "$(id -u)" = 0 ]; then echo www-data; else id -un; fi; }

# Starts `serve/serve.sh NAME PORT` with PROGRAM and the boards in BOARD_DIR, its run directory
# RUN_DIR, writing to OUT, and waits until it serves; its pid is in serve_pid. BENCH_NAME names
# the bench in a failure.
start_serve() { # name, port, program, board-dir, run-dir, out
  BBS_CGI=$3 BBS_BOARD_DIR=$4 BBS_RUN_DIR=$5 "$root/serve/serve.sh" "$1" "$2" >"$6" 2>&1 </dev/null &
  serve_pid=$!
  for _ in $(seq 1 200); do
    grep -q 'the board is at' "$6" && return 0
    sleep 0.05
  done
  echo "$BENCH_NAME: $1 did not start:" >&2
  cat "$6" >&2
  exit 1
}

# The wrk script of a post of $post (bench/boards.sh's post_body), from the user agent of the
# posts that made the boards, so that its message line is theirs.
write_post_script() { # file
  cat >"$1" <<EOF
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["User-Agent"] = "$HTTP_USER_AGENT"
wrk.body = "$post"
EOF
}

# wrk's --latency report on standard input as "requests/s p50 p99 failures", the latencies in
# ms; failures are the answers that were not 2xx or 3xx and the socket errors.
wrk_figures() {
  awk '
    function ms(v) { # wrk prints 812.00us, 1.25ms, 2.01s or 1.50m
      if (v ~ /us$/) return v / 1000
      if (v ~ /ms$/) return v + 0
      if (v ~ /s$/) return v * 1000
      if (v ~ /m$/) return v * 60000
      return v + 0
    }
    /^Requests\/sec:/ { rps = $2 }
    /^ +50% / { p50 = ms($2) }
    /^ +99% / { p99 = ms($2) }
    /Non-2xx or 3xx responses:/ { bad += $NF }
    /Socket errors:/ { gsub(",", ""); bad += $4 + $6 + $8 + $10 }
    END { print rps + 0, p50 + 0, p99 + 0, bad + 0 }'
}

# Starts lighttpd in the foreground running the CGI programs of directory DIR on 127.0.0.1:PORT
# (its config and log in DIR), and waits until PROBE (a path) answers; its pid in $lighttpd_pid.
start_cgi_lighttpd() { # DIR PORT PROBE
  cat >"$1/lighttpd.conf" <<CONF
server.document-root = "$1"
server.bind = "127.0.0.1"
server.port = $2
server.modules = ("mod_cgi")
cgi.assign = (".cgi" => "")
server.errorlog = "$1/lighttpd.log"
CONF
  lighttpd -D -f "$1/lighttpd.conf" &
  lighttpd_pid=$!
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$2$3" 2>/dev/null && break; sleep 0.1; done
}
