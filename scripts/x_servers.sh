#!/usr/bin/env bash
# Sourced by test.sh and quick_test.sh: what both need before the tests.

# As root, the desktops run, and some tests run programs, as an unprivileged
# user, who must reach the build: a folder above the checkout that others
# cannot pass through (a private temporary folder, say) gets search
# permission for them, not read permission.
kavri_let_others_reach() {
  [ "$(id -u)" -eq 0 ] || return 0
  local d=$1
  while [ "$d" != / ]; do
    [ -n "$(find "$d" -maxdepth 0 -perm -o=x)" ] || chmod o+x "$d"
    d=$(dirname "$d")
  done
}

# kavri_start_x N RUN_DIR: one X server with openbox per test that may run
# at once, their ids appended to the caller's pids; each X11 test case gets
# a screen, pointer and clipboard of its own from ctest's "x11" resource
# pool, described in RUN_DIR/x11-resources.json (x11_resources). DISPLAY
# becomes the first of them.
kavri_start_x() {
  local n=$1 run_dir=$2 displays=() d i
  for i in $(seq "$n"); do
    exec 3>"$run_dir/display$i"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$run_dir/xvfb$i.log" 2>&1 &
    pids+=($!)
    exec 3>&-
  done
  for i in $(seq "$n"); do
    for _ in $(seq 100); do [ -s "$run_dir/display$i" ] && break; sleep 0.1; done
    d=$(head -n1 "$run_dir/display$i")
    displays+=("$d")
    DISPLAY=":$d" openbox --sm-disable >"$run_dir/openbox$i.log" 2>&1 &
    pids+=($!)
  done
  for d in "${displays[@]}"; do
    for _ in $(seq 100); do
      DISPLAY=":$d" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      sleep 0.1
    done
  done
  export DISPLAY=":${displays[0]}"
  x11_resources=$run_dir/x11-resources.json
  { printf '{"version": {"major": 1, "minor": 0}, "local": [{"x11": ['
    for i in "${!displays[@]}"; do
      [ "$i" -gt 0 ] && printf ', '
      printf '{"id": "%s", "slots": 1}' "${displays[$i]}"
    done
    printf ']}]}\n'
  } >"$x11_resources"
  echo "X servers with openbox on :${displays[*]}"
}
