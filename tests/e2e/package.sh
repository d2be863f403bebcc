#!/usr/bin/env bash
# The Debian package installed, used, installed again, removed and purged on this machine, as an
# owner does it: tests/e2e/package.sh SOURCE_DIR (as root).
#
# `make deb` in a fresh clone of what is committed builds the package; dpkg installs it while
# policy-rc.d forbids every start, restart and reload of the system's services. Each server's
# installed snippet then serves a board from the package's board directory on a server of this
# test's own, on a free port: Apache (the conf-enabled link, with the cgid module the package
# enabled), lighttpd (the conf-available file) and nginx (the snippet) through the FastCGI
# socket of the installed units, made by systemd-socket-activate and served by the unit's
# ExecStart as its user. Through each: a post, the page, an admin delete, and every other file of
# the board directory refused. Then the package goes in over itself, is removed and purged: the
# boards stay (purge says so), and afterwards /etc/apache2, /etc/nginx, /etc/lighttpd,
# /etc/systemd, Apache's and systemd's records of what maintainer scripts enabled and dpkg's own
# state are as they were before. Where cgid was off and untouched, a second round turns it on by
# hand first: the package must leave it on.
#
# The dpkg part holds the machine lock (BBS_MACHINE_LOCK, /work/bench.lock) exclusively, for at
# most 600 s of waiting (BBS_MACHINE_LOCK_WAIT): past that it runs anyway and says so. A failure on the way purges what
# the test installed and removes the boards it made.
# Exit status 0 all passed, 1 a check failed, 77 skipped (not root, a package missing, or the
# package or its board directory already on this machine).
# shellcheck disable=SC2317 # functions called through check and the trap
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"
# shellcheck source-path=SCRIPTDIR source=scenario.sh
. "$here/scenario.sh"

[ $# -eq 1 ] || {
  echo "usage: $0 SOURCE_DIR" >&2
  exit 2
}
src=$(cd "$1" && pwd)
pkg=$(sed -n 's/^Package: //p' "$src/debian/control" | head -n 1)
boards=/$(head -n 1 "$src/debian/$pkg.dirs")
lock=${BBS_MACHINE_LOCK:-/work/bench.lock}
lock_wait=${BBS_MACHINE_LOCK_WAIT:-600}

e2e_is_root || e2e_skip "the package test installs and purges $pkg with dpkg: run it as root"
getent passwd www-data >/dev/null || e2e_skip "no www-data user"

# The package, or boards of an earlier install, already here: this test would take them over.
already_here() {
  local state
  state=$(dpkg-query -W -f '${Status}' "$pkg" 2>/dev/null) || state=
  case $state in
    "" | "unknown ok not-installed" | "deinstall ok not-installed" | "purge ok not-installed") ;;
    *) e2e_skip "$pkg is on this machine ($state), installed by hand: the test installs and purges it only where it is absent" ;;
  esac
  [ ! -e "$boards" ] || e2e_skip "$boards exists (boards of an earlier install): the test leaves it alone"
  [ ! -e "/run/$pkg" ] || e2e_skip "/run/$pkg exists: something serves the board's socket"
}
already_here

for need in apache2:apache2 nginx:nginx lighttpd:lighttpd systemd-socket-activate:systemd \
  dpkg-buildpackage:dpkg-dev dh:debhelper git:git curl:curl iconv:libc-bin setpriv:util-linux; do
  e2e_require "${need%%:*}" "${need#*:}"
done
# What the build needs, installed now: the listings below must see none of it arrive.
"$src/tools/need-packages.sh" libsodium-dev libfcgi-dev debhelper >/dev/null || e2e_skip "the build's packages are missing"
[ -e /usr/share/apache2/apache2-maintscript-helper ] || e2e_skip "apache2's maintainer-script helper is missing"

e2e_init
installed=
made_policy=
lock_fd=
lock_inherited=
lock_note="not used ($lock is absent)"

# On any way out: the package purged and its boards removed if this test installed it.
package_cleanup() {
  e2e_cleanup
  if [ -n "$installed" ]; then
    echo "cleanup: purging $pkg"
    dpkg -P "$pkg" >/dev/null 2>&1 || true
  fi
  [ -z "$made_boards" ] || rm -rf "$boards"
  rm -rf "/run/$pkg"
  [ -z "$made_policy" ] || rm -f /usr/sbin/policy-rc.d
  # The empty record directories that a2dismod and a2enmod made on the way.
  local d
  [ -z "$record_dirs" ] || while read -r d; do
    grep -qxF "$d" <<<"$record_dirs" || { rmdir "$d" && echo "cleanup: removed the empty $d"; }
  done < <(find /var/lib/apache2 -mindepth 1 -type d -empty 2>/dev/null)
  release_machine_lock
}
made_boards=
record_dirs=
trap package_cleanup EXIT

# --- the package, from a clone of what is committed
git() { command git -c safe.directory='*' "$@"; }
git clone -q "$src" "$E2E_TMP/src" || {
  echo "FAIL: cannot clone $src"
  exit 1
}
echo "package: building $(git -C "$E2E_TMP/src" log -1 --format='%h %s' | cut -c1-60)"
if ! (cd "$E2E_TMP/src" && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u MAKEOVERRIDES -u CMAKE_FLAGS \
  DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck" make deb) >"$E2E_TMP/deb.log" 2>&1; then
  tail -n 30 "$E2E_TMP/deb.log"
  echo "FAIL: make deb"
  exit 1
fi
deb=$(find "$E2E_TMP/src/build/deb" -name "${pkg}_*.deb" | head -n 1)
check "make deb built $(basename "$deb")" test -f "$deb"

# --- the machine lock: converted in place where this test runs under it (make test's shared
# hold), else taken anew.
take_machine_lock() {
  [ -e "$lock" ] || return 0
  local link target
  target=$(readlink -f "$lock")
  for link in "/proc/$$"/fd/*; do
    if [ "$(readlink "$link")" = "$target" ]; then
      lock_fd=${link##*/}
      lock_inherited=1
    fi
  done
  [ -n "$lock_fd" ] || exec {lock_fd}<"$lock"
  local began=$SECONDS
  if flock -x -w "$lock_wait" "$lock_fd"; then
    lock_note="held exclusively (waited $((SECONDS - began)) s)"
  else
    lock_note="NOT had within $lock_wait s: ran anyway (other tests use their own server configs)"
  fi
  echo "package: machine lock $lock_note"
}
release_machine_lock() {
  [ -n "$lock_fd" ] || return 0
  if [ -n "$lock_inherited" ]; then flock -s "$lock_fd"; else flock -u "$lock_fd"; fi
  lock_fd=
}

# Everything the package may touch outside its own files, without times: the server and systemd
# configurations, the maintainer scripts' records, dpkg's packages, selections and scripts.
listing() {
  local d
  for d in /etc/apache2 /etc/nginx /etc/lighttpd /etc/systemd /var/lib/apache2 \
    /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked; do
    if [ -e "$d" ]; then
      # Of the records under /var/lib, the records themselves: a2dismod leaves an empty
      # directory for each kind of record it has ever kept, whoever asked it.
      case $d in
        /var/lib/*) find "$d" ! -type d -printf '%p %y %m %u:%g %l\n' | LC_ALL=C sort ;;
        *) find "$d" -printf '%p %y %m %u:%g %l\n' | LC_ALL=C sort ;;
      esac
      find "$d" -type f -exec md5sum {} + | LC_ALL=C sort -k 2
    else
      echo "$d: absent"
    fi
  done
  echo "--- dpkg -l"
  dpkg-query -W -f '${Package} ${Version} ${Status}\n' | LC_ALL=C sort
  echo "--- dpkg --get-selections"
  dpkg --get-selections
  echo "--- /var/lib/dpkg/info"
  find /var/lib/dpkg/info -mindepth 1 -printf '%f\n' | LC_ALL=C sort
}
# The system's own servers (not the test servers of anyone's /tmp or work tree): pid, start, command.
system_servers() {
  ps -eo pid=,lstart=,comm=,args= | awk '$7 ~ /^(apache2|nginx|lighttpd|fcgiwrap|php-fpm)/' |
    grep -v -e ' -f /tmp' -e ' -c /tmp' -e ' -p /tmp' -e '/bbs-' -e '/serve/run/' -e '/work/' || true
}

# dpkg, waiting up to two minutes for another installer's lock.
run_dpkg() {
  local out=$E2E_TMP/dpkg.out
  for _ in $(seq 1 60); do
    dpkg "$@" >"$out" 2>&1 && return 0
    grep -q 'lock' "$out" || break
    sleep 2
  done
  cat "$out"
  return 1
}

# A policy-rc.d that refuses everything: the machine's own if it refuses a restart already.
refusing_policy() {
  local status=0
  if [ -e /usr/sbin/policy-rc.d ]; then
    /usr/sbin/policy-rc.d apache2 restart >/dev/null 2>&1 || status=$?
    [ "$status" = 101 ] && return 0
    echo "FAIL: /usr/sbin/policy-rc.d allows a restart (status $status): not run with the system's services at stake"
    return 1
  fi
  printf '#!/bin/sh\n# Made by the package test: no service is started, stopped or reloaded.\nexit 101\n' \
    >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  made_policy=1
}

take_machine_lock
already_here
refusing_policy || exit 1
record_dirs=$(find /var/lib/apache2 -mindepth 1 -type d 2>/dev/null)
listing >"$E2E_TMP/listing-first"
cp "$E2E_TMP/listing-first" "$E2E_TMP/listing-before"
system_servers >"$E2E_TMP/servers-before"
a2query -q -m cgid
cgid_before=$?

install_package() {
  installed=1
  [ -e "$boards" ] || made_boards=1
  run_dpkg -i "$deb"
}

check "dpkg -i installs $pkg" install_package
check "the program is installed" test -x "/usr/lib/$pkg/bbs.cgi" -a -x /usr/bin/bbsctl
check "$boards belongs to www-data alone (0755)" \
  test "$(stat -c '%U:%G %a' "$boards" 2>/dev/null)" = "www-data:www-data 755"
check "Apache: the snippet is enabled" test "$(readlink -f "/etc/apache2/conf-enabled/$pkg.conf")" = "/etc/apache2/conf-available/$pkg.conf"
check "Apache: cgid is enabled" test -e /etc/apache2/mods-enabled/cgid.load
check "no system server was started, stopped or restarted" cmp -s "$E2E_TMP/servers-before" <(system_servers)

# --- each server's snippet on a server of this test's own
www=$E2E_TMP/www
mkdir -p "$www"
SC_BOARD=$boards
registered=$(sjis '登録しました.')

start_apache() {
  local run=$E2E_TMP/apache
  mkdir -p "$run"
  cat >"$run/apache.conf" <<EOF
ServerRoot "$run"
DefaultRuntimeDir "$run"
PidFile "$run/apache.pid"
Include /etc/apache2/mods-available/mpm_event.load
Include /etc/apache2/mods-available/authz_core.load
Include /etc/apache2/mods-available/alias.load
# The package's work: cgid enabled, and the snippet.
Include /etc/apache2/mods-enabled/cgid.load
ScriptSock "$run/cgid.sock"
Listen 127.0.0.1:$1
ServerName 127.0.0.1
User www-data
Group www-data
ErrorLog "$run/error.log"
DocumentRoot "$www"
<Directory />
    Require all denied
</Directory>
<Directory "$www">
    Require all granted
</Directory>
Include /etc/apache2/conf-enabled/$pkg.conf
EOF
  setsid "$(e2e_find_program apache2)" -f "$run/apache.conf" -DFOREGROUND 2>>"$run/error.log" &
  e2e_track_pid $!
}

start_lighttpd() {
  local run=$E2E_TMP/lighttpd
  mkdir -p "$run"
  chown www-data:www-data "$run"
  # The modules of Debian's own lighttpd.conf, then the package's file.
  cat >"$run/lighttpd.conf" <<EOF
server.modules = ("mod_indexfile", "mod_access", "mod_alias", "mod_redirect")
server.bind = "127.0.0.1"
server.port = $1
server.document-root = "$www"
server.errorlog = "$run/error.log"
server.username = "www-data"
server.groupname = "www-data"
include "/etc/lighttpd/conf-available/50-$pkg.conf"
EOF
  "$(e2e_find_program lighttpd)" -D -f "$run/lighttpd.conf" 2>>"$run/stderr.log" &
  e2e_track_pid $!
}

start_nginx() {
  local run=$E2E_TMP/nginx
  mkdir -p "$run"
  cat >"$run/nginx.conf" <<EOF
daemon off;
master_process on;
worker_processes 1;
user www-data;
pid $run/nginx.pid;
error_log $run/error.log warn;
events {
    worker_connections 64;
}
http {
    access_log $run/access.log;
    client_body_temp_path $run/client_body_temp;
    proxy_temp_path $run/proxy_temp;
    fastcgi_temp_path $run/fastcgi_temp;
    uwsgi_temp_path $run/uwsgi_temp;
    scgi_temp_path $run/scgi_temp;
    server {
        listen 127.0.0.1:$1;
        server_name 127.0.0.1;
        root $www;
        include /etc/nginx/snippets/$pkg.conf;
    }
}
EOF
  "$(e2e_find_program nginx)" -p "$run" -c "$run/nginx.conf" -e "$run/error.log" 2>>"$run/stderr.log" &
  e2e_track_pid $!
}

# The installed units' socket and service, as systemd would run them: the socket made by
# systemd-socket-activate with the socket unit's owner and mode, the service's ExecStart as its
# User, restarted at its limits by restart.sh.
activate_units() {
  local units socket_unit service_unit sock exec_start run=$E2E_TMP/units
  units=$(dpkg -L "$pkg" | grep '/systemd/system/')
  socket_unit=$(grep "/$pkg.socket\$" <<<"$units")
  service_unit=$(grep "/$pkg.service\$" <<<"$units")
  value() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
  sock=$(value "$socket_unit" ListenStream)
  exec_start=$(value "$service_unit" ExecStart)
  mkdir -p "$run" "$(dirname "$sock")"
  chmod "$(value "$socket_unit" DirectoryMode)" "$(dirname "$sock")"
  chown www-data:www-data "$run"
  e2e_activate "$sock" setpriv --reuid="$(value "$service_unit" User)" --regid="$(value "$service_unit" Group)" \
    --clear-groups --no-new-privs "$here/restart.sh" "$service_unit" "$run/starts" "$exec_start" || return 1
  chown "$(value "$socket_unit" SocketUser):$(value "$socket_unit" SocketGroup)" "$sock" &&
    chmod "$(value "$socket_unit" SocketMode)" "$sock"
}

# Through the server on $E2E_BASE: board NAME gets two posts, shows them, loses one by an admin
# delete; then no other file of the board directory is served.
use_board() {
  local who=$1 name=$2 path request
  make_board_file "$name.ini" ''
  fetch "/bbs/bbs.cgi?$name"
  check "$who: board $name: its page" test "$status" = 200
  post "$(form_body SHIFT_JIS "$who" '' '' "first through $who" havenotit)" "/bbs/bbs.cgi?post+$name"
  check "$who: a post is confirmed" body_has "$registered"
  post "$(form_body SHIFT_JIS "$who" '' '' "second through $who" havenotit)" "/bbs/bbs.cgi?post+$name"
  fetch "/bbs/bbs.cgi?$name"
  check "$who: the page shows both posts" body_has "first through $who"
  check "$who: ... the second too" body_has "second through $who"
  check "$who: the posts are in $boards/$name.ini" file_has "$boards/$name.ini" "second through $who"
  admin_password_and_delete "$who: " "/bbs/bbs.cgi?admin+$name" "$boards/$name.ini" \
    "first through $who" "second through $who"
  # Each PATH:TEXT is refused and never shows TEXT, a piece of the file asked for.
  check "$who: the board's lock file is there to be asked for" test -e "$boards/.$name.ini.lock"
  mkdir -p "$boards/.$name.archive"
  make_board_file ".$name.archive/1.html" "marker-archive-of-$name"
  make_board_file "notes-$name.txt" "marker-other-of-$name"
  # shellcheck disable=SC2016 # the text of a hash
  local hash='password=$argon2id'
  for request in "/bbs/$name.ini:$hash" "/bbs/$name.INI:$hash" "/bbs/%2e$name.ini.lock:" \
    "/bbs/.$name.ini.lock:" "/bbs/.$name.archive/:1.html" "/bbs/.$name.archive/1.html:marker-archive" \
    "/bbs/%2e$name.archive/1.html:marker-archive" "/bbs/notes-$name.txt:marker-other" \
    "/$name.ini:$hash" "/bbs/../$name.ini:$hash" "/bbs/x/../$name.ini:$hash" \
    "$boards/$name.ini:$hash" "/bbs/:$name.ini" "/bbs:$name.ini" "/BBS/bbs.cgi/../$name.ini:$hash" \
    "/bbs/bbs.cgi/../$name.ini:$hash" "/bbs/bbs.cgi%2f..%2f$name.ini:$hash"; do
    path=${request%%:*}
    fetch "$path"
    check "$who: $path: refused ($status)" refused "${request#*:}"
  done
  # A path after the program may reach it (Apache's ScriptAlias): never a file of the directory.
  for path in "/bbs/bbs.cgi/$name.ini" "/bbs/bbs.cgi/.$name.archive/1.html" "/bbs/bbs.cgi/notes-$name.txt"; do
    fetch "$path"
    check "$who: $path: no file of the board directory ($status)" not_served
  done
}
# shellcheck disable=SC2016 # the text of a hash
not_served() {
  [ "$status" != 200 ] && return 0
  ! body_has 'password=$argon2id' && ! body_has 'marker-' && ! body_has 'message lines:'
}

for server in apache lighttpd nginx; do
  E2E_BASE=
  if [ $server = nginx ]; then
    check "the installed units' socket listens (systemd-socket-activate)" activate_units
  fi
  if e2e_start "start_$server"; then
    use_board "$server" "$server"
  else
    check "$server: its server starts with the package's snippet" false
    tail -n 20 "$E2E_TMP/$server"/*.log 2>/dev/null
  fi
  e2e_stop_servers
done
rm -rf "/run/$pkg"

# The installed program on its own, as its server's user, for board NAME: its page.
board_page() {
  (cd / && setpriv --reuid=www-data --regid=www-data --clear-groups env -i REMOTE_ADDR=127.0.0.1 \
    QUERY_STRING="$1" "/usr/lib/$pkg/bbs.cgi") >"$E2E_BODY" 2>/dev/null
}

# --- over itself, then removed and purged: the boards stay
cp "$boards/nginx.ini" "$E2E_TMP/nginx-before"
check "dpkg -i over itself" run_dpkg -i "$deb"
check "over itself: the boards are untouched" cmp -s "$boards/nginx.ini" "$E2E_TMP/nginx-before"
check "over itself: the snippet stays enabled" test -e "/etc/apache2/conf-enabled/$pkg.conf"
board_page lighttpd
check "over itself: the program shows a board" body_has "second through lighttpd"
check "dpkg -r removes $pkg" run_dpkg -r "$pkg"
check "remove: the program is gone" test ! -e "/usr/lib/$pkg/bbs.cgi" -a ! -e /usr/bin/bbsctl
check "remove: the snippet is disabled" test ! -e "/etc/apache2/conf-enabled/$pkg.conf"
if [ "$cgid_before" = 0 ]; then
  check "remove: cgid, on before the package, stays on" test -e /etc/apache2/mods-enabled/cgid.load
else
  check "remove: cgid, turned on by the package, is off again" test ! -e /etc/apache2/mods-enabled/cgid.load
fi
check "remove: the boards stay" file_has "$boards/nginx.ini" "second through nginx"
check "dpkg -P purges $pkg" run_dpkg -P "$pkg"
check "purge: it says the boards are kept" file_has "$E2E_TMP/dpkg.out" "$boards are kept"
installed=
for server in apache lighttpd nginx; do
  check "purge: the board of $server stays" file_has "$boards/$server.ini" "second through $server"
done
check "purge: the archive-like directory stays" file_has "$boards/.nginx.archive/1.html" marker-archive
listing >"$E2E_TMP/listing-after"
check "afterwards: the server and systemd configurations and dpkg's state are as before" \
  same_files "$E2E_TMP/listing-before" "$E2E_TMP/listing-after"
check "no system server was started, stopped or restarted" cmp -s "$E2E_TMP/servers-before" <(system_servers)
echo "figures: listings of $(wc -l <"$E2E_TMP/listing-before") lines compared; machine lock $lock_note"

# --- a machine where the owner turned cgid on by hand keeps it after remove and purge
if [ "$cgid_before" = 1 ]; then
  a2enmod -q cgid >/dev/null
  listing >"$E2E_TMP/listing-before"
  check "cgid on by hand: dpkg -i" install_package
  run_dpkg -r "$pkg" && run_dpkg -P "$pkg" && installed=
  check "cgid on by hand: removed and purged" test -z "$installed"
  check "cgid on by hand: still on" test -e /etc/apache2/mods-enabled/cgid.load
  listing >"$E2E_TMP/listing-after"
  check "cgid on by hand: everything else as before" same_files "$E2E_TMP/listing-before" "$E2E_TMP/listing-after"
  # Back to no record of cgid at all.
  a2dismod -q -p cgid >/dev/null
fi
a2query -q -m cgid
check "cgid is as it was before the test" test "$?" = "$cgid_before"
listing >"$E2E_TMP/listing-last"
check "at the end: everything as before the test" same_files "$E2E_TMP/listing-first" "$E2E_TMP/listing-last"
release_machine_lock
e2e_finish
