#!/usr/bin/env bash
# The board's FastCGI service inside the sandbox of debian/vorla-bbs.service, emulated where
# systemd is not PID 1: tests/e2e/sandbox.sh PATH_TO_BBS_CGI (as root).
#
# The activated program runs in a mount namespace of its own (unshare -m) where every file
# system is read-only but the kernel's (/proc, /sys, /dev) and the board directory, as
# ProtectSystem=strict with ReadWritePaths makes it, and as www-data without new privileges
# (User=, NoNewPrivileges=), started again at its limits by restart.sh. Through lighttpd it must
# then take a post by rename and one rewritten in place (a board file with a second hard link
# cannot be replaced by rename), a password change and an admin delete: everything the program
# writes is in the board directory.
# Exit status 0 all passed, 1 a check failed, 77 skipped (not root, or a package missing).
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Inside the namespace: sandbox.sh --inside BOARD_DIR UNIT PROGRAM
if [ "${1:-}" = --inside ]; then
  board=$2 unit=$3 program=$4
  mount --make-rprivate / && mount --bind "$board" "$board" || exit 1
  # Every other mount read-only; a mount hidden under another cannot be remounted and is not
  # reachable either.
  while read -r mp; do
    case $mp in /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | "$board") continue ;; esac
    mount -o remount,bind,ro "$mp" 2>/dev/null || true
  done < <(awk '{ print $5 }' /proc/self/mountinfo | sort -u)
  exec setpriv --reuid=www-data --regid=www-data --clear-groups --no-new-privs \
    "$here/restart.sh" "$unit" /dev/null "$program"
fi

# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"
# shellcheck source-path=SCRIPTDIR source=scenario.sh
. "$here/scenario.sh"

[ $# -eq 1 ] || {
  echo "usage: $0 PATH_TO_BBS_CGI" >&2
  exit 2
}
cgi=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
e2e_is_root || e2e_skip "the sandbox needs root (unshare -m, mount, setpriv to www-data)"
getent passwd www-data >/dev/null || e2e_skip "no www-data user"
e2e_require systemd-socket-activate systemd
e2e_require lighttpd lighttpd
e2e_require unshare util-linux
e2e_require iconv libc-bin
e2e_init

board=$E2E_TMP/board
SC_BOARD=$board
mkdir -p "$board"
cp "$cgi" "$board/bbs.cgi"
chown www-data:www-data "$board"
E2E_FCGI_SOCKET=$E2E_TMP/bbs.sock
check "the sandboxed service listens" e2e_activate "$E2E_FCGI_SOCKET" \
  unshare -m "$0" --inside "$board" "$E2E_ROOT/debian/vorla-bbs.service" "$board/bbs.cgi"
e2e_start e2e_lighttpd_fastcgi || exit 1

fetch /bbs.cgi
check "the board page, from inside the sandbox" test "$status" = 200 -a -s "$board/vovadovu.ini"
pid=$(pgrep -u www-data -f "^$board/bbs.cgi" | head -n 1)
check "the program runs as www-data" test -n "$pid"
check "without new privileges" grep -q '^NoNewPrivs:[[:space:]]*1' "/proc/${pid:-0}/status"
check "in a mount namespace of its own" test "$(readlink "/proc/${pid:-0}/ns/mnt")" != "$(readlink /proc/self/ns/mnt)"
# What the program could write there, tried by its user in its namespace.
writable() { nsenter -t "$pid" -m setpriv --reuid=www-data --regid=www-data --clear-groups touch "$1" 2>/dev/null; }
check "its board directory is writable there" writable "$board/.sandbox-probe"
rm -f "$board/.sandbox-probe"
check "its temporary directory is not" not writable /tmp/bbs-sandbox-probe
check "/var/tmp is not" not writable /var/tmp/bbs-sandbox-probe
check "the rest of the temporary directory of this test is not" not writable "$E2E_TMP/sandbox-probe"

registered=$(sjis '登録しました.')
# By rename: the default board.
inode=$(stat -c %i "$board/vovadovu.ini")
post "$(form_body SHIFT_JIS 'sandboxed' '' '' 'written by rename' havenotit)" /bbs.cgi?post
check "post by rename: confirmed" body_has "$registered"
check "post by rename: in the board file, a new inode" \
  test "$(stat -c %i "$board/vovadovu.ini")" != "$inode" -a "$(grep -c 'written by rename' "$board/vovadovu.ini")" = 1
# In place: board x has a second hard link, which a rename would cut off.
make_board_file x.ini ''
fetch '/bbs.cgi?x'
ln "$board/x.ini" "$board/.x-second-link"
inode=$(stat -c %i "$board/x.ini")
post "$(form_body SHIFT_JIS 'sandboxed' '' '' 'written in place' havenotit)" '/bbs.cgi?post+x'
check "post in place: confirmed" body_has "$registered"
check "post in place: in the board file, the same inode" \
  test "$(stat -c %i "$board/x.ini")" = "$inode" -a "$(grep -c 'written in place' "$board/.x-second-link")" = 1
post "$(form_body SHIFT_JIS 'sandboxed' '' '' 'second in place' havenotit)" '/bbs.cgi?post+x'
# The password, then a delete.
admin_password_and_delete '' '/bbs.cgi?admin+x' "$board/x.ini" 'written in place' 'second in place'
check "nothing written outside the board directory" \
  test -z "$(find "$E2E_TMP" -newer "$board/bbs.cgi" -type f ! -path "$board/*" ! -name '*.log' \
    ! -name body ! -name headers ! -name lighttpd.conf -print -quit)"
e2e_finish
