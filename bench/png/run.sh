#!/usr/bin/env bash
# Whole screen to PNG (and JPEG), Kavri's command line against the peers,
# on private Xvfb screens of 3840x2160 and 1920x1080 showing four kinds of
# picture (photo-like, text and windows, gradients with flat windows, and
# text beside a photo), on
# every core the benchmark may use and pinned to two. Runs are interleaved
# (each round runs every tool once, in an order of its own) so that load
# on the machine falls on all alike; prints medians of wall time and
# peak resident memory, the file sizes, Kavri's ratios to the best peer,
# and the machine's limit: the screen read alone and the PNG encoding alone
# of the same pixels.
# Files go to a tmpfs, so that the disk of a shared machine stays out.
# JPEG rows: Kavri's .jpg (through morvel) against scrot -q 75. 1px rows:
# a 1x1 rectangle to PNG, the fixed cost of a run, against scrot's.
# Usage: bench/png/run.sh [RUNS] [WxH ...]   (BUILD_DIR, PINNED=2,3 override;
# ALL_CPUS=12-14 keeps the every-core runs on those; BASELINE=path/to/Kavri
# adds another build's rows, PNG as kavri-base, JPEG as base-jpg with its
# bytes checked equal and 1x1 as base-1px, to compare a change in the same run;
# OTHERS="NAME=path/to/Kavri ..." adds more builds' PNG and JPEG rows, as
# kavri-NAME and NAME-jpg, to weigh several changes in one run)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-release}
runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(3840x2160 1920x1080)
pinned=${PINNED:-2,3}
all_cpus=${ALL_CPUS:-}
baseline=${BASELINE:-}
kinds=(photo text flat mixed)

"$root/scripts/deps.sh" bench
BUILD_DIR=$build BUILD_TYPE=${BUILD_TYPE:-Release} "$root/scripts/build.sh" Kavri morvel make_screen png_limit run_timed >/dev/null
kavri=$build/bin/Kavri

work=$(mktemp -d -p /dev/shm)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "${bus_pid:-}" ]; then
    # What the bus started for the peers (kglobalaccel), then the bus.
    for p in $(pgrep -P "$bus_pid"); do kill "$p" 2>/dev/null || true; done
    kill "$bus_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Spectacle and gnome-screenshot want a session bus; a private one.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
bus_pid=$(sed -n 2p <<<"$bus")

# name|command, OUT standing for the output file without extension.
peers=(
  "scrot|scrot -o OUT.png"
  "maim|maim OUT.png"
  "spectacle|spectacle -b -n -f -o OUT.png"
  "gnome-screenshot|gnome-screenshot -f OUT.png"
)
tools=("kavri|$kavri --desktop --output=OUT.png")
[ -z "${BASELINE:-}" ] || tools+=("kavri-base|$BASELINE --desktop --output=OUT.png")
others=()
for other in ${OTHERS:-}; do
  tools+=("kavri-${other%%=*}|${other#*=} --desktop --output=OUT.png")
  others+=("${other%%=*}-jpg|${other#*=} --desktop --output=OUT.jpg --quality=75")
done
# A peer takes part where it runs here.
start_screen() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  pids+=($xvfb)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  exec 3>&-
  export DISPLAY=":$(head -n1 "$work/display")"
  rm -f "$work/display"
}
picture() {  # kind size: the picture's file, made once
  local w=${2%x*} h=${2#*x} file=$work/$1-$2.png
  if [ ! -s "$file" ]; then
    case $1 in
      photo) convert -seed 7 -size "$2" plasma:fractal -blur 0x1 "$file" ;;
      # A photo in a window a quarter of the screen wide, over text.
      mixed) convert "$(picture text "$2")" \( "$(picture photo "$2")" -crop "$((w / 4))x${h}+0+0" \) \
        -geometry "+$((w / 10))+0" -composite "$file" ;;
      *) "$build/bin/make_screen" "$1" "$w" "$h" "$file" 2>/dev/null ;;
    esac
  fi
  echo "$file"
}
show() {  # kind size
  # display reports a failure once the root window has taken the picture.
  display -window root "$(picture "$1" "$2")" 2>/dev/null || true
}

# Runs one tool once: appends "tenths-of-ms peakKB bytes" to its times file.
run_tool() {  # key command
  local out=$work/out cmd=${2//OUT/$work/out}
  rm -f "$out".*
  "$build/bin/run_timed" 120 "$work/timed" $cmd >/dev/null 2>&1 || return 1
  local file us kb
  file=$(ls "$out".* 2>/dev/null | head -n1)
  [ -s "$file" ] || return 1
  read -r us kb <"$work/timed"
  echo "$((us / 100)) $kb $(stat -c %s "$file")" >>"$work/$1.times"
}

# 0 .. N-1 in a new order each time, the same from run to run of the
# script: the run after a peer that churns through memory (Spectacle,
# gnome-screenshot) is tens of ms slower on a 4K screen, so no tool may
# always come after the same one.
RANDOM=7
shuffled() {  # N
  local order=() i j t
  for ((i = 0; i < $1; i++)); do order+=("$i"); done
  for ((i = $1 - 1; i > 0; i--)); do
    j=$((RANDOM % (i + 1)))
    t=${order[i]}; order[i]=${order[j]}; order[j]=$t
  done
  echo "${order[@]}"
}

ms() { echo "$1 / 10" | bc -l; }  # tenths of a ms
median() {  # file column
  cut -d' ' -f"$2" "$1" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : int((v[NR/2] + v[NR/2+1]) / 2)}'
}

summary=()
for size in "${sizes[@]}"; do
  start_screen "$size"
  # Which peers run on this machine, tried once on a plain screen.
  available=("${tools[@]}")
  for entry in "${peers[@]}"; do
    run_tool probe "${entry#*|}" && available+=("$entry") || echo "(${entry%%|*} does not run here; left out)"
    rm -f "$work/probe.times"
  done
  for kind in "${kinds[@]}"; do
    show "$kind" "$size"
    # Kavri's picture is the screen's, as scrot sees it.
    "$kavri" --desktop --output="$work/check.png" && scrot -o "$work/check-scrot.png"
    same=$(compare -metric AE "$work/check.png" "$work/check-scrot.png" null: 2>&1 || true)
    jpeg_same=
    if [ -n "$baseline" ]; then
      "$kavri" --desktop --output="$work/check.jpg" && "$baseline" --desktop --output="$work/check-base.jpg"
      jpeg_same=$(cmp -s "$work/check.jpg" "$work/check-base.jpg" && echo ", JPEG bytes equal to the baseline's: yes" || echo ", JPEG bytes equal to the baseline's: NO")
    fi
    import -window root "$work/import.png" 2>/dev/null
    import_size=$(stat -c %s "$work/import.png")
    for cpus in all "$pinned"; do
      pin=()
      [ "$cpus" = all ] || pin=(taskset -c "$cpus")
      [ "$cpus" = all ] && [ -n "$all_cpus" ] && pin=(taskset -c "$all_cpus")
      key="$size $kind $cpus"
      entries=("${available[@]}" "kavri-jpg|$kavri --desktop --output=OUT.jpg --quality=75" "scrot-jpg|scrot -o -q 75 OUT.jpg")
      entries+=("kavri-1px|$kavri --region=0,0,1,1 --output=OUT.png" "scrot-1px|scrot -o -a 0,0,1,1 OUT.png")
      entries+=("${others[@]}")
      [ -z "$baseline" ] || entries+=("base-jpg|$baseline --desktop --output=OUT.jpg --quality=75"
        "base-1px|$baseline --region=0,0,1,1 --output=OUT.png")
      # The limit is measured in the rounds too: measured apart, a change
      # in the machine's load between the two moved Kavri/limit by a tenth.
      # Each time it is the median of three in one process, since a
      # process's first read of the screen is slower (the shared memory
      # and the buffer are new), so that it stays the best the machine does.
      # It takes the place one past the tools' in the shuffled order.
      rm -f "$work"/*.times
      for _ in $(seq "$runs"); do
        for i in $(shuffled $((${#entries[@]} + 1))); do
          if [ "$i" -eq "${#entries[@]}" ]; then
            "${pin[@]}" "$build/bin/png_limit" 3 | awk '{printf "%d %d %s\n", $2 * 10, $4 * 10, $8}' >>"$work/limit.times"
            continue
          fi
          entry=${entries[$i]}
          run_tool "${entry%%|*}" "${pin[*]} ${entry#*|}" || echo "${entry%%|*} failed on $key" >&2
        done
      done
      read_ms=$(ms "$(median "$work/limit.times" 1)")
      encode_ms=$(ms "$(median "$work/limit.times" 2)")
      threads=$(median "$work/limit.times" 3)
      echo
      echo "== $size $kind, cpus: $cpus (pixels equal to scrot's: $([ "$same" = 0 ] && echo yes || echo "no, $same differ")$jpeg_same)"
      printf '%-18s %9s %9s %11s\n' tool "ms" "peak MB" "file KB"
      best=""; best_ms=0; small=""; small_b=0
      for entry in "${entries[@]}"; do
        name=${entry%%|*}
        [ -s "$work/$name.times" ] || continue
        t=$(median "$work/$name.times" 1); m=$(median "$work/$name.times" 2); b=$(median "$work/$name.times" 3)
        printf '%-18s %9.1f %9.1f %11.1f\n' "$name" "$(ms "$t")" "$(echo "$m / 1024" | bc -l)" "$(echo "$b / 1024" | bc -l)"
        eval "ms_${name//-/_}=$t; bytes_${name//-/_}=$b"
        case $name in kavri|kavri-*|*-jpg|*-1px) continue ;; esac
        if [ -z "$best" ] || [ "$t" -lt "$best_ms" ]; then best=$name; best_ms=$t; fi
        if [ -z "$small" ] || [ "$b" -lt "$small_b" ]; then small=$name; small_b=$b; fi
      done
      printf '%-18s %9s %9s %11.1f\n' "import (size only)" - - "$(echo "$import_size / 1024" | bc -l)"
      if [ "$import_size" -lt "$small_b" ]; then small=import; small_b=$import_size; fi
      printf 'limit: read %.1f ms + encode %.1f ms (%s threads)\n' "$read_ms" "$encode_ms" "$threads"
      summary+=("$(printf '| %s %s | %s | %.1f | %s %.1f | %.2f | %.2f | %d | %s %d | %.2f | %.0f | %.2f | %.1f | %.1f | %.2f |' \
        "$size" "$kind" "$cpus" "$(ms "$ms_kavri")" "$best" "$(ms "$best_ms")" "$(echo "$ms_kavri / $best_ms" | bc -l)" \
        "$(echo "$ms_kavri / $ms_scrot" | bc -l)" "$(( bytes_kavri / 1024 ))" "$small" "$(( small_b / 1024 ))" \
        "$(echo "$bytes_kavri / $small_b" | bc -l)" "$(echo "$read_ms + $encode_ms" | bc -l)" \
        "$(echo "$ms_kavri / 10 / ($read_ms + $encode_ms)" | bc -l)" "$(ms "$ms_kavri_jpg")" "$(ms "$ms_scrot_jpg")" \
        "$(echo "$ms_kavri_jpg / $ms_scrot_jpg" | bc -l)")$(printf ' %.1f | %.1f |' "$(ms "$ms_kavri_1px")" "$(ms "$ms_scrot_1px")")$(
          [ -z "$baseline" ] || printf ' %.1f | %.2f | %.1f |' "$(ms "$ms_base_jpg")" "$(echo "$ms_base_jpg / $ms_scrot_jpg" | bc -l)" "$(ms "$ms_base_1px")")")
    done
  done
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
done

echo
echo "Medians of $runs interleaved runs; ms wall time from spawn to exit (bench/timer); KB file size; limit = screen read + PNG encoding in one process (the median of three), in each round."
echo "| screen | cpus | Kavri ms | fastest peer ms | Kavri/fastest | Kavri/scrot | Kavri KB | smallest peer KB | Kavri/smallest | limit ms | Kavri/limit | JPEG Kavri ms | scrot -q 75 ms | JPEG ratio | 1x1 Kavri ms | 1x1 scrot ms |$(
  [ -z "$baseline" ] || echo " JPEG baseline ms | baseline ratio | 1x1 baseline ms |")"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|$([ -z "$baseline" ] || echo "---|---|---|")"
printf '%s\n' "${summary[@]}"
