#!/usr/bin/env bash
# How long the frozen screen takes to come up for choosing a rectangle:
# from starting the command to its screen-sized window being mapped, on a
# private 1920x1080 Xvfb under openbox. Kavri's `--region --output=FILE`
# against Flameshot's `flameshot gui` and Spectacle's `--region` (each where
# it shows its overlay here). Each round runs every tool once, the order
# rotating from round to round; each run is abandoned with Escape (or ended
# by signals when Escape does not end it). One untimed round first, so that
# no tool pays for a cold page cache or for the services the session bus
# starts at its first run (a notification daemon for Flameshot, KDE's
# shortcut daemon for Spectacle), which stay, as on a desktop. Prints the
# median and the fastest run of each, and Kavri's median over each peer's.
# Usage: bench/overlay/run.sh [ROUNDS]   (default 10; BUILD_DIR overrides)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
runs=${1:-10}
size=1920x1080

"$root/scripts/deps.sh" bench
BUILD_DIR=$build BUILD_TYPE=${BUILD_TYPE:-Release} "$root/scripts/build.sh" Kavri overlay_timer >/dev/null
timer=$build/bin/overlay_timer

work=$(mktemp -d)
# The programs the session bus started for a tool (Spectacle has
# kglobalaccel5 started), found by their connections, since they are
# children of no one here.
bus_clients() {
  timeout 5 busctl --address="$DBUS_SESSION_BUS_ADDRESS" list --no-legend --unique |
    awk '$3 != "busctl" && $2 ~ /^[0-9]+$/ {print $2}'
}
any_alive() {  # PID...: whether one still runs (an unreaped one has ended)
  local pid
  for pid; do
    case $(ps -o stat= -p "$pid" 2>/dev/null) in '' | Z*) ;; *) return 0 ;; esac
  done
  return 1
}
cleanup() {
  local pid clients=
  [ -z "${bus_pid:-}" ] || clients=$(bus_clients 2>/dev/null || true)
  for pid in $clients; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 20); do
    any_alive $clients || break
    sleep 0.1
  done
  for pid in $clients; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in ${bus_pid:-} ${openbox:-} ${xvfb:-}; do kill "$pid" 2>/dev/null || true; done
  for pid in ${openbox:-} ${xvfb:-}; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Settings, caches and the session bus of the run's own, so that neither
# the user's configuration nor a running instance of a tool takes part.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_HOME=$work/home/.local/share XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11 QT_QPA_PLATFORM=xcb

exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 3>&-
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

bus=$(timeout 10 dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
bus_pid=$(sed -n 2p <<<"$bus")

openbox --sm-disable >/dev/null 2>&1 &
openbox=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not start" >&2; exit 1; }

# Flameshot's first start shows its help over the overlay and a welcome
# note; a user's later starts do not.
mkdir -p "$XDG_CONFIG_HOME/flameshot"
printf '[General]\nshowHelp=false\nshowStartupLaunchMessage=false\ndisabledTrayIcon=true\n' \
  >"$XDG_CONFIG_HOME/flameshot/flameshot.ini"

# name|command, OUT standing for an output file's name without extension.
tools=("kavri|$build/bin/Kavri --region --output=OUT.png")
peers=(
  "flameshot|flameshot gui --path $work"
  "spectacle|spectacle --region --background --nonotify --output OUT.png"
)

# run_once NAME COMMAND REPORT: one timed run, the tool's output kept aside.
run_once() {
  local out="$work/$1-run"
  "$timer" 20 "$3" ${2//OUT/$out} >"$work/$1.log" 2>&1
}

# The untimed round: a peer whose overlay does not come up here is left out.
run_once kavri "${tools[0]#*|}" "$work/probe" ||
  { echo "Kavri showed no overlay:" >&2; cat "$work/kavri.log" >&2; exit 1; }
for entry in "${peers[@]}"; do
  name=${entry%%|*}
  if run_once "$name" "${entry#*|}" "$work/probe"; then
    tools+=("$entry")
  else
    echo "$name left out: it shows no screen-sized window here ($(tail -n1 "$work/$name.log"))"
  fi
done

for round in $(seq "$runs"); do
  for ((i = 0; i < ${#tools[@]}; i++)); do
    entry=${tools[(i + round) % ${#tools[@]}]}
    name=${entry%%|*}
    run_once "$name" "${entry#*|}" "$work/report" ||
      { echo "$name failed:" >&2; cat "$work/$name.log" >&2; exit 1; }
    cat "$work/report" >>"$work/$name.times"
  done
done

# stat_us NAME: the median and the fastest of a tool's runs, in microseconds.
stat_us() {
  cut -d' ' -f1 "$work/$1.times" | sort -n |
    awk '{v[NR]=$1} END {print ((NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2), v[1]}'
}
echo "Start to overlay mapped, $size Xvfb under openbox, $runs interleaved rounds"
printf '%-10s %10s %10s  %s\n' tool "median ms" "min ms" "ended by"
for entry in "${tools[@]}"; do
  name=${entry%%|*}
  read -r median min < <(stat_us "$name")
  echo "$name $median" >>"$work/medians"
  endings=$(cut -d' ' -f2 "$work/$name.times" | sort | uniq -c | awk '{printf "%s%s %d", (NR > 1 ? ", " : ""), $2, $1}')
  printf '%-10s %10.1f %10.1f  %s\n' "$name" "$(echo "$median / 1000" | bc -l)" "$(echo "$min / 1000" | bc -l)" "$endings"
done
kavri=$(awk '$1 == "kavri" {print $2}' "$work/medians")
for entry in "${tools[@]:1}"; do
  name=${entry%%|*}
  printf 'kavri / %-10s median %.2f\n' "$name" "$(echo "$kavri / $(awk -v n="$name" '$1 == n {print $2}' "$work/medians")" | bc -l)"
done
