#!/usr/bin/env bash
# scripts/desktop_stop.sh DIR: stops a private test desktop of wayland.sh,
# gnome.sh or kde.sh and removes its folder. First the parts it started
# (DIR/pids), then whatever its buses started on demand (permission store,
# calendar, volume monitors, keyring...): those leave their bus behind and
# are known only by the runtime folder in their environment, DIR/run.
dir=${1:?usage: desktop_stop.sh DIR}

# Pids of processes of this desktop, by that environment entry.
desktop_processes() {
  local proc
  for proc in /proc/[0-9]*; do
    [ "${proc#/proc/}" = $$ ] && continue
    grep -qzx "XDG_RUNTIME_DIR=$dir/run" "$proc/environ" 2>/dev/null && echo "${proc#/proc/}"
  done
}

# Sends TERM, waits up to 3 s for all of them to end, then KILL.
stop_all() {
  [ $# -eq 0 ] && return 0
  kill "$@" 2>/dev/null
  local _ pid alive
  for _ in $(seq 30); do
    alive=
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && return 0
    sleep 0.1
  done
  kill -9 "$@" 2>/dev/null
  return 0
}

[ -f "$dir/pids" ] && stop_all $(cat "$dir/pids")
stop_all $(desktop_processes)
fusermount3 -u -z "$dir/run/doc" 2>/dev/null
rm -rf "$dir"
exit 0
