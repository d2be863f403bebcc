# Helpers shared by the end-to-end tests that run bbs.cgi under a real web server (sourced, bash).
# shellcheck shell=bash disable=SC2034 # the E2E_ variables are for the test scripts
#
# A test script sources this file, calls e2e_init, starts its server with e2e_start, then runs
# requests with fetch and records results with check; e2e_finish prints the tally and exits.
#
#   fetch [CURL_ARGS...] PATH   GET (or whatever CURL_ARGS say) http://127.0.0.1:$E2E_PORT/PATH;
#                               sets $status and $ctype, body in $E2E_BODY, headers in
#                               $E2E_HEADERS
#   check DESCRIPTION CMD...    runs CMD; prints PASS or FAIL with DESCRIPTION
#   body_has TEXT               the last body contains TEXT (fixed string)
#   file_has FILE TEXT          FILE contains TEXT (fixed string)
#   refused [TEXT]              the last answer was 403 or 404 and did not contain TEXT

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_SERVE="$E2E_ROOT/serve/serve.sh"
E2E_PASSED=0
E2E_FAILED=0
E2E_PORT=
E2E_SERVER_PIDS=()
E2E_TMP=

e2e_skip() {
  echo "SKIPPED: $*"
  exit 77
}

e2e_is_root() { [ "$(id -u)" = 0 ]; }

# A program by name; the sbin directories are often missing from a user's PATH.
e2e_find_program() {
  local d
  if command -v "$1" 2>/dev/null; then return 0; fi
  for d in /usr/sbin /sbin /usr/local/sbin; do
    if [ -x "$d/$1" ]; then
      echo "$d/$1"
      return 0
    fi
  done
  return 1
}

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
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null; then
    # The package lists may be missing or stale: refresh them once.
    if ! apt-get update >/dev/null ||
      ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null; then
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
  local pid
  for pid in "${E2E_SERVER_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${E2E_SERVER_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  E2E_SERVER_PIDS=()
  if [ -n "$E2E_TMP" ] && [ -d "$E2E_TMP" ]; then
    if [ "${E2E_KEEP:-0}" = 1 ]; then
      echo "kept $E2E_TMP"
    else
      rm -rf "$E2E_TMP"
    fi
  fi
}

# Remembers a server process so that every exit path stops it.
e2e_track_pid() {
  E2E_SERVER_PIDS+=("$1")
}

e2e_port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits until the port accepts connections (0), or PID is gone or 5 s have passed (1). The
# second look at PID catches a server that failed to bind while another took the port.
e2e_wait_for_port() {
  local port=$1 pid=$2
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    if e2e_port_in_use "$port"; then
      sleep 0.1
      kill -0 "$pid" 2>/dev/null
      return
    fi
    sleep 0.05
  done
  return 1
}

# Starts a server on a free port: calls START_FUNCTION PORT, which must start the server in the
# background, pass its pid to e2e_track_pid and echo nothing else of note. A start that does
# not come up (port taken meanwhile) is stopped and retried on another port. Sets E2E_PORT.
e2e_start() {
  local start=$1 port pid
  for _ in $(seq 1 20); do
    port=$((18000 + RANDOM % 20000))
    e2e_port_in_use "$port" && continue
    "$start" "$port"
    pid=${E2E_SERVER_PIDS[-1]}
    if e2e_wait_for_port "$port" "$pid"; then
      E2E_PORT=$port
      return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    unset 'E2E_SERVER_PIDS[-1]'
  done
  echo "FAIL: the server did not start on any port"
  return 1
}

fetch() {
  local path=${*: -1} out
  local args=("${@:1:$#-1}")
  : >"$E2E_BODY"
  : >"$E2E_HEADERS"
  out=$(curl -sS --path-as-is --max-time 20 -o "$E2E_BODY" -D "$E2E_HEADERS" \
    -w '%{http_code} %{content_type}' "${args[@]}" "http://127.0.0.1:$E2E_PORT$path") || true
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

body_has() { grep -qF -- "$1" "$E2E_BODY"; }
file_has() { grep -qF -- "$2" "$1"; }

# The response was refused: a 403 or 404 whose body does not hold TEXT (when given), a piece of
# the file that was asked for.
refused() {
  case $status in
    403 | 404) ;;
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
