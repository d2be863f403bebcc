#!/usr/bin/env bash
# Runs the board under a local web server: `serve/serve.sh SERVER PORT` (what `make serve` calls).
#
# The boards live in boards/ at the top of the work tree, which survives rebuilds; the server's
# config and logs go to serve/run/. Both are ignored by git.
#
#   serve/serve.sh lighttpd 8080
#       Copies build/bbs.cgi (or $BBS_CGI) into boards/, writes the config, runs the server in
#       the foreground on 127.0.0.1:8080 until Ctrl-C.
#   serve/serve.sh --prepare SERVER PORT BOARD_DIR RUN_DIR BBS_CGI
#       Only prepares BOARD_DIR and RUN_DIR the same way and prints the config file's path; the
#       end-to-end tests use it so that they run exactly the config that users run.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true # "&" in a path must stay a plain "&"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

die() {
  echo "serve: $*" >&2
  exit 1
}

usage() {
  echo "usage: serve/serve.sh SERVER PORT" >&2
  echo "       serve/serve.sh --prepare SERVER PORT BOARD_DIR RUN_DIR BBS_CGI" >&2
  exit 2
}

is_root() { [ "$(id -u)" = 0 ]; }

# A server binary by name; the sbin directories are often missing from a user's PATH.
find_program() {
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

# Installs PACKAGE when BINARY is missing and we are root; otherwise says what to install.
ensure_program() {
  local binary=$1 package=$2
  if find_program "$binary" >/dev/null; then return 0; fi
  if ! is_root; then
    die "$binary is not installed: install the $package package (as root: apt-get install -y $package)"
  fi
  echo "serve: installing $package" >&2
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >&2; then
    # The package lists may be missing or stale: refresh them once.
    if ! apt-get update >&2 || ! DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >&2; then
      die "could not install $package"
    fi
  fi
  find_program "$binary" >/dev/null || die "$package is installed but $binary is still missing"
}

# The user the server runs CGI programs as: servers started by root drop to www-data.
server_user() {
  if is_root; then echo www-data; else id -un; fi
}

check_port() {
  case $1 in
    '' | *[!0-9]*) die "port must be a number: $1" ;;
  esac
  if [ "$1" -lt 1 ] || [ "$1" -gt 65535 ]; then die "port out of range: $1"; fi
}

# Paths go into the config inside double quotes.
check_config_path() {
  case $1 in
    *'"'* | *\\* | *$'\n'*) die "unsupported character in path: $1" ;;
  esac
}

# Board directory: the program copy (replaced by rename, so a running server never executes a
# half-written file) and the board files, all writable by the server user, which must create
# vovadovu.ini on the first view and rewrite board files through hidden temporary files.
prepare_board_dir() {
  local board=$1 run=$2 cgi=$3 user
  user=$(server_user)
  if [ ! -f "$cgi" ] || [ ! -x "$cgi" ]; then die "no program at $cgi (build it first: make build)"; fi
  mkdir -p "$board" "$run"
  cp "$cgi" "$board/.bbs.cgi.new"
  chmod 755 "$board/.bbs.cgi.new"
  mv -f "$board/.bbs.cgi.new" "$board/bbs.cgi"
  chmod 755 "$board"
  if is_root; then
    id "$user" >/dev/null 2>&1 || die "user $user does not exist (it comes with the web server packages)"
    chown "$user:$user" "$board"
    find "$board" -maxdepth 1 -type f \( -iname '*.ini' -o -name '.*.tmp' \) -exec chown "$user:$user" {} +
    # The server opens its error log after dropping to the server user.
    chown "$user:$user" "$run"
    find "$run" -maxdepth 1 -type f -name '*.log' -exec chown "$user:$user" {} +
    if command -v runuser >/dev/null && ! runuser -u "$user" -- test -x "$board/bbs.cgi" -a -w "$board"; then
      die "$user cannot reach $board: a parent directory is closed to it"
    fi
  fi
}

write_lighttpd_config() {
  local port=$1 board=$2 run=$3 conf=$3/lighttpd.conf text user user_lines
  check_config_path "$board"
  check_config_path "$run"
  user=$(server_user)
  if is_root; then
    user_lines="server.username = \"$user\""$'\n'"server.groupname = \"$user\""
  else
    user_lines="# started by $user, so it runs as $user"
  fi
  text=$(<"$here/lighttpd.conf.in")
  text=${text//@PORT@/$port}
  text=${text//@BOARD_DIR@/$board}
  text=${text//@RUN_DIR@/$run}
  text=${text//@USER_LINES@/$user_lines}
  printf '%s\n' "$text" >"$conf.new"
  mv -f "$conf.new" "$conf"
  echo "$conf"
}

# Prints the path of the config file.
prepare() {
  local server=$1 port=$2 board=$3 run=$4 cgi=$5
  check_port "$port"
  case $server in
    lighttpd) ;;
    *) die "$server is not yet supported (use lighttpd)" ;;
  esac
  mkdir -p "$board" "$run"
  board=$(cd "$board" && pwd)
  run=$(cd "$run" && pwd)
  prepare_board_dir "$board" "$run" "$cgi"
  write_lighttpd_config "$port" "$board" "$run"
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Waits until something accepts connections on the port, or the server process is gone. The
# second look at the pid catches a server that failed to bind because another holds the port.
wait_for_port() {
  local port=$1 pid=$2
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 1
    if port_in_use "$port"; then
      sleep 0.1
      kill -0 "$pid" 2>/dev/null
      return
    fi
    sleep 0.05
  done
  return 1
}

server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}

run_lighttpd() {
  local port=$1 lighttpd conf status=0
  ensure_program lighttpd lighttpd
  lighttpd=$(find_program lighttpd)
  # Refuse before touching boards/ or serve/run/, which a running server may be using.
  if port_in_use "$port"; then die "127.0.0.1:$port is already in use (another server? try PORT=...)"; fi
  conf=$(prepare lighttpd "$port" "$root/boards" "$here/run" "${BBS_CGI:-$root/build/bbs.cgi}")
  "$lighttpd" -tt -f "$conf" >/dev/null || die "lighttpd rejects $conf"

  trap 'stop_server; exit 130' INT
  trap 'stop_server; exit 143' TERM
  trap stop_server EXIT
  "$lighttpd" -D -f "$conf" &
  server_pid=$!
  if ! wait_for_port "$port" "$server_pid"; then
    stop_server
    die "lighttpd did not start on 127.0.0.1:$port (port in use? see $here/run/error.log)"
  fi
  echo "serve: the board is at http://127.0.0.1:$port/bbs.cgi"
  echo "serve: boards in $root/boards, logs in $here/run; Ctrl-C stops the server"
  wait "$server_pid" || status=$?
  server_pid=
  echo "serve: lighttpd ended (status $status)" >&2
  exit "$status"
}

main() {
  [ $# -ge 1 ] || usage
  if [ "$1" = --prepare ]; then
    [ $# -eq 6 ] || usage
    prepare "$2" "$3" "$4" "$5" "$6"
    return
  fi
  [ $# -eq 2 ] || usage
  check_port "$2"
  case $1 in
    lighttpd) run_lighttpd "$2" ;;
    *) die "$1 is not yet supported (use lighttpd)" ;;
  esac
}

main "$@"
