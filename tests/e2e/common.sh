# Helpers shared by the end-to-end tests that run bbs.cgi under a real web server (sourced, bash).
# shellcheck shell=bash disable=SC2034 # the E2E_ variables are for the test scripts
#
# A test script sources this file, calls e2e_init, starts its server (e2e_serve runs
# serve/serve.sh, the way `make serve` does; e2e_start runs a start function of the script's
# own), then runs requests with fetch and records results with check; e2e_finish prints the
# tally and exits.
#
#   fetch [CURL_ARGS...] PATH   GET (or whatever CURL_ARGS say) $E2E_BASE/PATH (by default
#                               http://127.0.0.1:$E2E_PORT/PATH); sets $status and $ctype,
#                               body in $E2E_BODY, headers in $E2E_HEADERS
#   check DESCRIPTION CMD...    runs CMD; prints PASS or FAIL with DESCRIPTION
#   body_has TEXT               the last body contains TEXT (fixed string)
#   file_has FILE TEXT          FILE contains TEXT (fixed string)
#   refused [TEXT]              the last answer was 400, 403 or 404 and did not contain TEXT

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_SERVE="$E2E_ROOT/serve/serve.sh"
E2E_PASSED=0
E2E_FAILED=0
E2E_PORT=
E2E_BASE=
E2E_SERVER_PIDS=()
E2E_TMP=
E2E_SERVE_PID=
E2E_SERVE_OUT=

e2e_skip() {
  echo "SKIPPED: $*"
  exit 77
}

# shellcheck source=../../serve/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../serve/lib.sh"
e2e_is_root() { is_root; }
e2e_find_program() { find_program "$@"; }
e2e_port_in_use() { port_in_use "$@"; }
e2e_wait_for_port() { wait_for_port "$@"; }

# Makes BINARY available: installs PACKAGE when root, otherwise skips the whole test (exit 77).
e2e_require() {
  local binary=$1 package=$2
  if e2e_find_program "$binary" >/dev/null; then return 0; fi
  if ! e2e_is_root; then
    echo "************************************************************"
    echo "SKIPPED: install the $package package ($binary not found)"
    echo "************************************************************"
    exit 77
  fi
  echo "installing $package"
  if ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 install -y "$package" >/dev/null; then
    # The package lists may be missing or stale: refresh them once.
    if ! apt-get update >/dev/null ||
      ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 install -y "$package" >/dev/null; then
      e2e_skip "install the $package package (apt-get install failed)"
    fi
  fi
  e2e_find_program "$binary" >/dev/null || e2e_skip "install the $package package"
}

# Fresh temporary directory, removed on exit after the servers are stopped. It is opened to
# other users because the server drops to www-data when the test runs as root.
e2e_init() {
  E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/bbs-e2e.XXXXXX")
  chmod 755 "$E2E_TMP"
  E2E_BODY="$E2E_TMP/body"
  E2E_HEADERS="$E2E_TMP/headers"
  trap e2e_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Stops only the servers this test started, then removes the temporary directory. Set
# E2E_KEEP=1 to keep it for a look at the logs.
e2e_cleanup() {
  e2e_stop_servers
  if [ -n "$E2E_TMP" ] && [ -d "$E2E_TMP" ]; then
    if [ "${E2E_KEEP:-0}" = 1 ]; then
      echo "kept $E2E_TMP"
    else
      rm -rf "$E2E_TMP"
    fi
  fi
}

# Stops the servers this test started so far (e2e_track_pid) and waits for them.
e2e_stop_servers() {
  local pid
  for pid in "${E2E_SERVER_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${E2E_SERVER_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  E2E_SERVER_PIDS=()
}

# Remembers a server process so that every exit path stops it.
e2e_track_pid() {
  E2E_SERVER_PIDS+=("$1")
}

e2e_untrack_pid() {
  local pid kept=()
  for pid in "${E2E_SERVER_PIDS[@]}"; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  E2E_SERVER_PIDS=("${kept[@]}")
}


# A process that is gone, or a zombie (a child of this shell is reaped by the caller's wait).
e2e_gone() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [ "${state#Z}" != "$state" ]
}


# The board as a FastCGI service started by socket activation, without systemd as PID 1:
# e2e_activate SOCKET COMMAND... runs COMMAND under systemd-socket-activate, which listens on
# SOCKET and hands it over as descriptor 3 (as a socket unit does), and waits for the socket.
# COMMAND is tests/e2e/restart.sh in the service's place, or a sandbox that ends in it.
e2e_activate() {
  local sock=$1 activate
  shift
  activate=$(e2e_find_program systemd-socket-activate) || return 1
  "$activate" -l "$sock" -- "$@" 2>>"$E2E_TMP/activate.log" &
  e2e_track_pid $!
  for _ in $(seq 1 100); do
    [ -S "$sock" ] && return 0
    sleep 0.05
  done
  return 1
}

# A start function for e2e_start: lighttpd on PORT passing /bbs.cgi to the FastCGI socket
# $E2E_FCGI_SOCKET, its files in $E2E_TMP.
e2e_lighttpd_fastcgi() {
  mkdir -p "$E2E_TMP/www"
  cat >"$E2E_TMP/lighttpd.conf" <<EOF
server.modules = ("mod_fastcgi")
server.bind = "127.0.0.1"
server.port = $1
server.document-root = "$E2E_TMP/www"
server.errorlog = "$E2E_TMP/lighttpd-error.log"
fastcgi.server = ("/bbs.cgi" => (( "socket" => "$E2E_FCGI_SOCKET", "check-local" => "disable" )))
server.http-parseopts += ("url-invalid-utf8-reject" => "disable")
EOF
  "$(e2e_find_program lighttpd)" -D -f "$E2E_TMP/lighttpd.conf" 2>>"$E2E_TMP/lighttpd-error.log" &
  e2e_track_pid $!
}

e2e_random_free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((18000 + RANDOM % 20000))
    if ! e2e_port_in_use "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Starts a server on a free port: calls START_FUNCTION PORT, which must start the server in the
# background, pass its pid to e2e_track_pid and echo nothing else of note. A start that does
# not come up (port taken meanwhile) is stopped and retried on another port. Sets E2E_PORT.
e2e_start() {
  local start=$1 port pid
  for _ in $(seq 1 20); do
    port=$(e2e_random_free_port) || break
    "$start" "$port"
    pid=${E2E_SERVER_PIDS[-1]}
    if e2e_wait_for_port "$port" "$pid"; then
      E2E_PORT=$port
      E2E_BASE=http://127.0.0.1:$port
      return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset 'E2E_SERVER_PIDS[-1]'
  done
  echo "FAIL: the server did not start on any port"
  return 1
}

# Runs `serve/serve.sh SERVER PORT` (what `make serve` runs) in the background on a free port,
# with the program CGI and the given board and run directories, and waits until it says where
# the board is. serve.sh gets a process group of its own, as a command typed at a terminal
# does, so that it can take SIGINT (Ctrl-C) like one. Sets E2E_PORT, E2E_BASE, E2E_SERVE_PID
# and E2E_SERVE_OUT (its output).
e2e_serve() {
  local server=$1 cgi=$2 board=$3 run=$4 port pid status=0 silent=
  E2E_SERVE_OUT=$E2E_TMP/serve-$server.out
  for _ in $(seq 1 10); do
    port=$(e2e_random_free_port) || break
    set -m
    BBS_CGI=$cgi BBS_BOARD_DIR=$board BBS_RUN_DIR=$run "$E2E_SERVE" "$server" "$port" \
      >"$E2E_SERVE_OUT" 2>&1 </dev/null &
    pid=$!
    set +m
    e2e_track_pid "$pid"
    for _ in $(seq 1 200); do
      grep -q 'the board is at' "$E2E_SERVE_OUT" && break
      e2e_gone "$pid" && break
      sleep 0.05
    done
    # A server that failed to bind because another test's server took the port meanwhile can
    # look started (the port answers, for the other one) and then end: serve.sh ends with it.
    if grep -q 'the board is at' "$E2E_SERVE_OUT"; then
      sleep 0.3
      if e2e_gone "$pid"; then
        wait "$pid" 2>/dev/null || true
        e2e_untrack_pid "$pid"
        echo "note: serve.sh $server on port $port ended right after its start; another port:"
        sed 's/^/    /' "$E2E_SERVE_OUT"
        continue
      fi
    fi
    if grep -q 'the board is at' "$E2E_SERVE_OUT"; then
      E2E_PORT=$port
      E2E_BASE=http://127.0.0.1:$port
      E2E_SERVE_PID=$pid
      return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    status=0
    wait "$pid" 2>/dev/null || status=$?
    e2e_untrack_pid "$pid"
    # Another program took the port between the look and the start: try another one.
    grep -q 'in use' "$E2E_SERVE_OUT" && continue
    # Seen once in a full run as a normal user: serve.sh gone within two seconds, having said
    # nothing. Say so, with what its run directory's logs hold, and try once more.
    if [ ! -s "$E2E_SERVE_OUT" ] && [ -z "$silent" ]; then
      silent=$status
      echo "note: serve.sh $server did not start and said nothing (status $status); starting it again"
      tail -n 5 "$run"/*.log 2>/dev/null | sed 's/^/    /'
      continue
    fi
    break
  done
  echo "FAIL: serve.sh $server did not start (status $status${silent:+, and $silent before}):"
  sed 's/^/    /' "$E2E_SERVE_OUT"
  tail -n 5 "$run"/*.log 2>/dev/null | sed 's/^/    /'
  return 1
}

# When a check failed: the output of serve.sh and the logs in RUN_DIR, before the directory goes
# away. e2e_show_logs RUN_DIR
e2e_show_logs() {
  local f
  [ "$E2E_FAILED" -eq 0 ] && return 0
  for f in "$E2E_TMP"/serve-*.out "$1"/*.log; do
    [ -s "$f" ] && {
      echo "--- $f"
      tail -n 30 "$f"
    }
  done
  return 0
}

# Stops the serve.sh of e2e_serve as Ctrl-C would (SIGINT, or SIGTERM when this test was started
# with SIGINT ignored, which a shell does to background jobs) and waits up to 10 s for it. Sets
# E2E_STOP_SIGNAL, E2E_STOP_STATUS (its exit status, or "running") and E2E_LEFTOVERS: the
# processes still alive in its process group or naming RUN_DIR in their command line.
e2e_stop_serve() {
  local run=$1 pid=$E2E_SERVE_PID signal=INT ignored
  ignored=$(awk '/^SigIgn:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)
  if (((0x${ignored:-0} & 2) != 0)); then
    echo "note: SIGINT is ignored here (started in the background); stopping with SIGTERM"
    signal=TERM
  fi
  E2E_STOP_SIGNAL=$signal
  kill -"$signal" "$pid" 2>/dev/null || true
  for _ in $(seq 1 200); do
    e2e_gone "$pid" && break
    sleep 0.05
  done
  if e2e_gone "$pid"; then
    E2E_STOP_STATUS=0
    wait "$pid" 2>/dev/null || E2E_STOP_STATUS=$?
    e2e_untrack_pid "$pid"
  else
    E2E_STOP_STATUS=running
  fi
  local line p g state rest
  E2E_LEFTOVERS=
  while read -r p g state rest; do
    case $state in Z*) continue ;; esac
    if [ "$g" = "$pid" ] || [ "${rest#*"$run/"}" != "$rest" ]; then
      E2E_LEFTOVERS+="$p $g $state $rest"$'\n'
    fi
  done < <(ps -eo pid=,pgid=,stat=,args=)
}

fetch() {
  local path=${*: -1} out
  local args=("${@:1:$#-1}")
  : >"$E2E_BODY"
  : >"$E2E_HEADERS"
  out=$(curl -sS --path-as-is --max-time 20 -o "$E2E_BODY" -D "$E2E_HEADERS" \
    -w '%{http_code} %{content_type}' "${args[@]}" "${E2E_BASE:-http://127.0.0.1:$E2E_PORT}$path") || true
  status=${out%% *}
  ctype=${out#* }
  [ "$ctype" = "$out" ] && ctype=
  return 0
}

check() {
  local what=$1
  shift
  if "$@"; then
    E2E_PASSED=$((E2E_PASSED + 1))
    echo "PASS: $what"
  else
    E2E_FAILED=$((E2E_FAILED + 1))
    echo "FAIL: $what"
  fi
}

# The command fails (for check, which runs a command, not a pipeline).
not() { ! "$@"; }

body_has() { LC_ALL=C grep -qaF -- "$1" "$E2E_BODY"; }
file_has() { LC_ALL=C grep -qaF -- "$2" "$1"; }

# The response was refused: a 400, 403 or 404 whose body does not hold TEXT (when given), a
# piece of the file that was asked for.
refused() {
  case $status in
    400 | 403 | 404) ;;
    *) return 1 ;;
  esac
  [ -z "${1:-}" ] || ! body_has "$1"
}

# The body of a CGI response saved in FILE, without its header block, to OUT.
cgi_body() {
  {
    local line
    while IFS= read -r line && [ -n "${line%$'\r'}" ]; do :; done
    cat
  } <"$1" >"$2"
}

# Prints the tally and exits: non-zero when any check failed.
e2e_finish() {
  echo "$E2E_PASSED passed, $E2E_FAILED failed"
  [ "$E2E_FAILED" -eq 0 ] || exit 1
  exit 0
}
