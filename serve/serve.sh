#!/usr/bin/env bash
# Runs the board under a local web server: `serve/serve.sh SERVER PORT` (what `make serve` calls).
#
# SERVER is lighttpd, apache (Apache httpd, event MPM with mod_cgid) or nginx (with fcgiwrap),
# each running the program as CGI, or nginx-fastcgi, apache-fastcgi (mod_proxy_fcgi) or
# lighttpd-fastcgi (mod_fastcgi), each running it as a FastCGI program (see fastcgi.sh).
# The boards live in boards/ at the top of the work tree, which survives rebuilds; the server's
# config and logs go to serve/run/SERVER/. Both are ignored by git.
#
#   serve/serve.sh nginx 8080
#       Copies build/bbs.cgi (or $BBS_CGI) into boards/, writes the config, runs the server in
#       the foreground on 127.0.0.1:8080 until Ctrl-C (or TERM), then stops every process it
#       started. BBS_BOARD_DIR and BBS_RUN_DIR put the boards and the run directory elsewhere
#       (the end-to-end tests run each server this way, in a directory of their own).
#   serve/serve.sh --prepare SERVER PORT BOARD_DIR RUN_DIR BBS_CGI
#       Only prepares BOARD_DIR and RUN_DIR the same way and prints the config file's path.
#
# Run as root, every server drops to www-data (installing its package first when it is
# missing); run as a user, it runs as that user.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true # "&" in a path must stay a plain "&"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
servers="lighttpd, apache, nginx, lighttpd-fastcgi, apache-fastcgi or nginx-fastcgi"

die() {
  echo "serve: $*" >&2
  exit 1
}

usage() {
  echo "usage: serve/serve.sh SERVER PORT            (SERVER: $servers)" >&2
  echo "       serve/serve.sh --prepare SERVER PORT BOARD_DIR RUN_DIR BBS_CGI" >&2
  exit 2
}

# shellcheck source=lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=fastcgi.sh
. "$(dirname "${BASH_SOURCE[0]}")/fastcgi.sh"

# Installs PACKAGE when BINARY is missing and we are root; otherwise says what to install.
ensure_program() {
  local binary=$1 package=$2
  if find_program "$binary" >/dev/null; then return 0; fi
  if ! is_root; then
    die "$binary is not installed: install the $package package (as root: apt-get install -y $package)"
  fi
  echo "serve: installing $package" >&2
  if ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 install -y "$package" >&2; then
    # The package lists may be missing or stale: refresh them once.
    if ! apt-get update >&2 || ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=120 install -y "$package" >&2; then
      die "could not install $package"
    fi
  fi
  find_program "$binary" >/dev/null || die "$package is installed but $binary is still missing"
}

# The programs each server needs, as "binary:package" pairs.
server_programs() {
  case $1 in
    lighttpd) echo lighttpd:lighttpd ;;
    apache) echo apache2:apache2 ;;
    nginx) echo nginx:nginx fcgiwrap:fcgiwrap ;;
    lighttpd-fastcgi) echo lighttpd:lighttpd spawn-fcgi:spawn-fcgi multiwatch:multiwatch ;;
    apache-fastcgi) echo apache2:apache2 ;;
    nginx-fastcgi) echo nginx:nginx spawn-fcgi:spawn-fcgi multiwatch:multiwatch ;;
  esac
}

ensure_server() {
  local pair
  for pair in $(server_programs "$1"); do
    ensure_program "${pair%%:*}" "${pair#*:}"
  done
}

# The user the server runs CGI programs as: servers started by root drop to www-data.
server_user() {
  if is_root; then echo www-data; else id -un; fi
}

check_server() {
  case $1 in
    lighttpd | apache | nginx | lighttpd-fastcgi | apache-fastcgi | nginx-fastcgi) ;;
    *) die "unknown server $1 (use $servers)" ;;
  esac
}

check_port() {
  case $1 in
    '' | *[!0-9]*) die "port must be a number: $1" ;;
  esac
  if [ "$1" -lt 1 ] || [ "$1" -gt 65535 ]; then die "port out of range: $1"; fi
}

# Paths go into the configs: inside double quotes for lighttpd and Apache, bare for nginx. Apache
# takes "*?[" in a <Directory> path as wildcards.
check_config_path() {
  case $2 in
    *'"'* | *\\* | *$'\n'*) die "unsupported character in path: $2" ;;
  esac
  case ${1%-fastcgi} in
    apache)
      case $2 in *[*?[]*) die "unsupported character for Apache in path: $2" ;; esac
      ;;
    nginx)
      case $2 in *[[:space:]]* | *[\;{}#\$\']*) die "unsupported character for nginx in path: $2" ;; esac
      ;;
  esac
}

# The sockets in the run directory must fit a socket address (108 bytes with its NUL).
check_socket_path() {
  [ "${#1}" -le 107 ] || die "run directory too deep for a socket: $1 (set BBS_RUN_DIR)"
}

# Board directory: the program copy (replaced by rename, so a running server never executes a
# half-written file) and the board files, all writable by the server user, which must create
# vovadovu.ini on the first view, rewrite board files through hidden temporary files and queue
# their writers in hidden lock files.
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
    find "$board" -maxdepth 1 -type f \( -iname '*.ini' -o -name '.*.tmp' -o -name '.*.ini.lock' \) -exec chown "$user:$user" {} +
    # lighttpd opens its error log after dropping to the server user, and fcgiwrap, running as
    # that user, makes its socket here.
    chown "$user:$user" "$run"
    find "$run" -maxdepth 1 -type f -name '*.log' -exec chown "$user:$user" {} +
    if command -v runuser >/dev/null && ! runuser -u "$user" -- test -x "$board/bbs.cgi" -a -w "$board"; then
      die "$user cannot reach $board: a parent directory is closed to it"
    fi
  fi
}

# The lines that make the server drop to the server user; only root can change users.
user_lines() {
  local user
  user=$(server_user)
  if ! is_root; then
    echo "# started by $user, so it runs as $user"
    return
  fi
  case ${1%-fastcgi} in
    lighttpd) printf 'server.username = "%s"\nserver.groupname = "%s"\n' "$user" "$user" ;;
    apache) printf 'User %s\nGroup %s\n' "$user" "$user" ;;
    nginx) printf 'user %s %s;\n' "$user" "$user" ;;
  esac
}

# Debian keeps Apache's modules here; other layouts are tried in turn.
apache_module_dir() {
  local d
  for d in /usr/lib/apache2/modules /usr/lib64/httpd/modules /usr/lib/httpd/modules /usr/libexec/apache2; do
    if [ -f "$d/mod_cgid.so" ]; then
      echo "$d"
      return 0
    fi
  done
  return 1
}

# Writes SERVER's config into the run directory and prints its path.
write_config() {
  local server=$1 port=$2 board=$3 run=$4 conf=$4/$1.conf text module_dir=
  check_config_path "$server" "$board"
  check_config_path "$server" "$run"
  if [ "${server%-fastcgi}" = apache ]; then
    module_dir=$(apache_module_dir) || die "Apache's mod_cgid.so was not found (install the apache2 package)"
  fi
  text=$(<"$here/$server.conf.in")
  text=${text//@PORT@/$port}
  text=${text//@BOARD_DIR@/$board}
  text=${text//@RUN_DIR@/$run}
  text=${text//@MODULE_DIR@/$module_dir}
  text=${text//@USER_LINES@/$(user_lines "$server")}
  printf '%s\n' "$text" >"$conf.new"
  mv -f "$conf.new" "$conf"
  echo "$conf"
}

# Prints the path of the config file.
prepare() {
  local server=$1 port=$2 board=$3 run=$4 cgi=$5
  check_server "$server"
  check_port "$port"
  mkdir -p "$board" "$run"
  board=$(cd "$board" && pwd)
  run=$(cd "$run" && pwd)
  case $server in apache | nginx) check_socket_path "$run/fcgiwrap.sock" ;; esac
  case $server in *-fastcgi)
    fastcgi_settings
    check_socket_path "$run/bbs-fcgi.sock"
    ;;
  esac
  prepare_board_dir "$board" "$run" "$cgi"
  write_config "$server" "$port" "$board" "$run"
}


# --- the processes started here, and their stop

started=()     # pids, in the order they were started; stopped in reverse
fcgiwrap_pid=  # fcgiwrap's first process, whose prefork children it does not stop itself
fcgiwrap_sock= # its socket, which it leaves behind
main_pid=      # the server whose end ends the run
main_name=

# A pid that is gone, or a zombie nobody will wait for any more (a child is reaped here).
is_gone() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  case $state in
    Z*)
      wait "$1" 2>/dev/null || true
      return 0
      ;;
  esac
  return 1
}

# TERM to each pid, then up to 5 s for them to end, then KILL to what is left.
stop_pids() {
  local pid left
  [ $# -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  for _ in $(seq 1 100); do
    left=
    for pid in "$@"; do is_gone "$pid" || left=1; done
    [ -z "$left" ] && break
    sleep 0.05
  done
  # Only a process still there is waited for: one that is gone may have been reaped already,
  # while a signal's trap interrupted an earlier wait, and bash's wait for it then waited for
  # every other child instead (seen once: Ctrl-C under load left serve.sh waiting on multiwatch).
  for pid in "$@"; do
    if ! is_gone "$pid"; then
      echo "serve: process $pid did not stop on TERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
}

# fcgiwrap -c N forks N processes that serve, in a process group of its own (so Ctrl-C does not
# reach them), and they outlive the first one on TERM. The group is listed before the first
# one stops, so that none is respawned unseen, and every member is stopped by its pid.
stop_fcgiwrap() {
  local pid=$1 members
  members=$( (pgrep -g "$pid"; pgrep -P "$pid") 2>/dev/null | sort -un | grep -vx "$pid" || true)
  stop_pids "$pid"
  # shellcheck disable=SC2086 # one pid per word
  stop_pids $members
  [ -z "$fcgiwrap_sock" ] || rm -f "$fcgiwrap_sock"
}

stop_all() {
  local i pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pid=${started[i]}
    if [ "$pid" = "$fcgiwrap_pid" ]; then
      stop_fcgiwrap "$pid"
    elif [ "$pid" = "$fcgi_manager_pid" ]; then
      stop_fcgi_manager "$pid"
    else
      stop_pids "$pid"
    fi
  done
  started=()
  main_pid=
}

on_signal() {
  trap - INT TERM HUP
  echo >&2
  echo "serve: stopping $main_name" >&2
  stop_all
  exit "$1"
}

# --- starting each server; each leaves its pid in main_pid

start_lighttpd() {
  local conf=$1 run=$2 lighttpd
  lighttpd=$(find_program lighttpd)
  "$lighttpd" -tt -f "$conf" >/dev/null || die "lighttpd rejects $conf"
  "$lighttpd" -D -f "$conf" 9>&- &
  main_pid=$!
  started+=("$main_pid")
}

# In a session of its own: on TERM an Apache master may signal its whole process group, which
# would take this script with it. So Ctrl-C does not reach it either; stop_all does.
start_apache() {
  local conf=$1 run=$2 apache check
  apache=$(find_program apache2)
  check=$("$apache" -t -f "$conf" 2>&1) || die "apache2 rejects $conf: $check"
  [ "$check" = "Syntax OK" ] || echo "$check" >&2
  rm -f "$run/apache.pid" "$run/cgid.sock"
  setsid env -i PATH=/usr/bin:/bin "$apache" -f "$conf" -DFOREGROUND 9>&- &
  main_pid=$!
  started+=("$main_pid")
}

# Waits up to 5 s for the Unix socket SOCK that process PID (NAME, logging to LOG) makes.
wait_for_socket() {
  local sock=$1 pid=$2 name=$3 log=$4
  for _ in $(seq 1 100); do
    [ -S "$sock" ] && return 0
    kill -0 "$pid" 2>/dev/null || die "$name did not start (see $log)"
    sleep 0.05
  done
  die "$name made no socket at $sock"
}

# fcgiwrap first, in an empty environment (else the program inherits all of this one), as the
# server user, allowed to run the board's program only; then nginx in front of it.
start_nginx() {
  local conf=$1 run=$2 nginx fcgiwrap board sock=$2/fcgiwrap.sock drop=()
  nginx=$(find_program nginx)
  fcgiwrap=$(find_program fcgiwrap)
  board=$(sed -n 's/^ *root \(.*\);$/\1/p' "$conf" | head -n 1)
  "$nginx" -t -q -p "$run" -c "$conf" -e "$run/error.log" || die "nginx rejects $conf"
  is_root && drop=(setpriv --reuid=www-data --regid=www-data --init-groups)
  rm -f "$sock"
  env -i PATH=/usr/bin:/bin "${drop[@]}" "$fcgiwrap" -c 16 -s "unix:$sock" -p "$board/bbs.cgi" \
    9>&- 2>>"$run/fcgiwrap.log" </dev/null &
  fcgiwrap_pid=$!
  fcgiwrap_sock=$sock
  started+=("$fcgiwrap_pid")
  wait_for_socket "$sock" "$fcgiwrap_pid" fcgiwrap "$run/fcgiwrap.log"
  "$nginx" -p "$run" -c "$conf" -e "$run/error.log" 9>&- &
  main_pid=$!
  started+=("$main_pid")
}

run_server() {
  local server=$1 port=$2 board=${BBS_BOARD_DIR:-$root/boards} run=${BBS_RUN_DIR:-$here/run/$1}
  local conf status=0
  check_server "$server"
  ensure_server "$server"
  # Refuse before touching the board or run directory, which a running server may be using.
  if port_in_use "$port"; then die "127.0.0.1:$port is already in use (another server? try PORT=...)"; fi
  mkdir -p "$run"
  exec 9>>"$run/serve.lock"
  flock -n 9 || die "another serve.sh is using $run"
  conf=$(prepare "$server" "$port" "$board" "$run" "${BBS_CGI:-$root/build/bbs.cgi}")
  run=$(dirname "$conf")
  board=$(cd "$board" && pwd)

  main_name=$server
  trap 'on_signal 130' INT
  trap 'on_signal 143' TERM
  trap 'on_signal 129' HUP
  trap stop_all EXIT
  "start_${server//-/_}" "$conf" "$run"
  if ! wait_for_port "$port" "$main_pid"; then
    stop_all
    die "$server did not start on 127.0.0.1:$port (port in use? see $run/error.log)"
  fi
  echo "serve: the board is at http://127.0.0.1:$port/bbs.cgi ($server)"
  echo "serve: boards in $board, logs in $run; Ctrl-C stops the server"
  wait "$main_pid" || status=$?
  # Here only when the server ended by itself.
  echo "serve: $server ended (status $status)" >&2
  stop_all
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
  check_server "$1"
  check_port "$2"
  run_server "$1" "$2"
}

main "$@"
