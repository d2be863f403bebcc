# Shell helpers shared by serve/serve.sh and the end-to-end tests; sourced, not run.

is_root() { [ "$(id -u)" = 0 ]; }

# A program by name; the sbin directories are often missing from a user's PATH.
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
