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
