#!/usr/bin/env bash
# What systemd does with the board's service, for tests run where systemd is not PID 1:
#   tests/e2e/restart.sh UNIT STARTS PROGRAM
# started with the listening socket as descriptor 3 (by systemd-socket-activate). It starts
# PROGRAM with the unit's Environment= and LISTEN_FDS=1, LISTEN_PID naming the program itself;
# starts it again each time it ends (Restart=always, RestartSec=0); and gives up, exiting 1,
# when a start would be one more than the unit's StartLimitBurst within its
# StartLimitIntervalSec, as systemd then stops the service. Each start appends a line to STARTS
# (its time in microseconds); giving up appends "start limit". SIGTERM stops the program and
# this loop.
set -u
unit=$1 starts=$2 program=$3

value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
interval=$(value StartLimitIntervalSec)
interval=${interval%s}
burst=$(value StartLimitBurst)
[ -n "$interval" ] && [ -n "$burst" ] || {
  echo "restart.sh: $unit sets no StartLimitIntervalSec or StartLimitBurst" >&2
  exit 2
}
for assignment in $(value Environment); do
  export "${assignment?}"
done
export LISTEN_FDS=1

child=
trap '[ -z "$child" ] || kill -TERM "$child" 2>/dev/null; exit 0' TERM INT
recent=()
while :; do
  now=${EPOCHREALTIME/./}
  kept=()
  for t in "${recent[@]}"; do
    ((now - t < interval * 1000000)) && kept+=("$t")
  done
  recent=("${kept[@]}")
  if ((${#recent[@]} >= burst)); then
    echo "start limit" >>"$starts"
    exit 1
  fi
  recent+=("$now")
  echo "$now" >>"$starts"
  # shellcheck disable=SC2016 # $$ is the pid of that shell, which exec makes the program's
  /bin/sh -c 'LISTEN_PID=$$ exec "$0"' "$program" </dev/null &
  child=$!
  wait "$child"
  child=
done
