#!/usr/bin/env bash
# Sourced by test.sh: starts a private Wayland desktop for the Wayland tests
# (a headless sway, a private D-Bus session, pipewire, xdg-desktop-portal-wlr
# and xdg-desktop-portal, each once the one before it answers) and exports
# what those tests need, prefixed so that the X11 tests never see them:
#   KAVRI_WL_DISPLAY   the compositor's socket, as an absolute path
#   KAVRI_WL_SWAYSOCK  its IPC socket
#   KAVRI_WL_BUS       the private session bus
#   KAVRI_WL_RUNTIME   the runtime folder of the bus, pipewire and the tests
#   KAVRI_WL_ERROR     empty when all of it runs, else what failed: the
#                      Wayland tests then fail with that line
#   KAVRI_WL_STOP      a command that stops and removes all of it
# Every wait is bounded, so a part that does not start never hangs the run.
# sway refuses to run as root: as root it runs as the system user kavri-test.

. "$(dirname "${BASH_SOURCE[0]}")/desktop_support.sh"

kavri_wl_fail() {
  export KAVRI_WL_ERROR="$1 (logs in $KAVRI_WL_DIR)"
  echo "wayland.sh: $KAVRI_WL_ERROR" >&2
}

# Waits up to 10 s for a command to succeed.
kavri_wl_wait() { kavri_wait_tenths 100 "$@"; }

kavri_wl_on_bus() {
  DBUS_SESSION_BUS_ADDRESS=$KAVRI_WL_BUS dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

kavri_wl_has_screenshot() {
  DBUS_SESSION_BUS_ADDRESS=$KAVRI_WL_BUS dbus-send --session --print-reply \
    --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.Screenshot string:version \
    | grep -q uint32
}

kavri_wl_socket() { ls "$1"/wayland-? 2>/dev/null | head -n1; }
kavri_wl_sway_up() { [ -n "$(kavri_wl_socket "$1")" ] && ls "$1"/sway-ipc.*.sock >/dev/null 2>&1; }

kavri_wl_start() {
  local dir user sway_run
  dir=$(mktemp -d /tmp/kavri-wayland.XXXXXX)
  chmod 755 "$dir"
  export KAVRI_WL_DIR=$dir KAVRI_WL_ERROR=
  export KAVRI_WL_STOP=$(kavri_desktop_stop_command "$dir")
  sway_run=$dir/sway-run
  mkdir -p -m 700 "$sway_run" "$dir/run"
  export KAVRI_WL_RUNTIME=$dir/run

  user=$(kavri_desktop_user) || { kavri_wl_fail "cannot create the test user kavri-test for sway"; return 0; }
  if [ "$(id -u)" -eq 0 ]; then
    chown "$user" "$sway_run"
  fi

  # Windows float without borders, so that hiding one moves no other and
  # sway's rectangle of a window is exactly its picture; no software cursor
  # in pictures; no focus change by pointer motion. No cursor theme either
  # (XCURSOR_PATH below): wlroots' own arrow, whatever themes are installed.
  cat >"$dir/sway.conf" <<'EOF'
output HEADLESS-1 resolution 1280x1024 position 0 0 bg #3050a0 solid_color
default_border none
default_floating_border none
for_window [app_id=".*"] floating enable
for_window [class=".*"] floating enable
focus_follows_mouse no
seat * hide_cursor 1000
swaynag_command -
xwayland disable
EOF
  local as_user=()
  # setpriv runs sway in its own place, so that its id is the one to stop.
  [ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
  kavri_desktop_spawn "$dir" sway.log "${as_user[@]}" env -i PATH=/usr/bin:/bin HOME=/nonexistent \
    XDG_RUNTIME_DIR="$sway_run" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    XCURSOR_PATH=/nonexistent sway -c "$dir/sway.conf"
  kavri_wl_wait kavri_wl_sway_up "$sway_run" || { kavri_wl_fail "sway did not start"; return 0; }
  export KAVRI_WL_DISPLAY=$(kavri_wl_socket "$sway_run")
  export KAVRI_WL_SWAYSOCK=$(ls "$sway_run"/sway-ipc.*.sock | head -n1)

  # The rest runs as the caller: the tests and the portal share one user,
  # so the portal's pictures belong to the one who reads them.
  local env_common=(env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$KAVRI_WL_RUNTIME" WAYLAND_DISPLAY="$KAVRI_WL_DISPLAY"
                    XDG_CURRENT_DESKTOP=sway XDG_SESSION_TYPE=wayland GDK_BACKEND=wayland)
  kavri_desktop_spawn "$dir" dbus.log "${env_common[@]}" dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$dir/bus"
  export KAVRI_WL_BUS="unix:path=$dir/bus"
  kavri_wl_wait kavri_wl_on_bus org.freedesktop.DBus || { kavri_wl_fail "the D-Bus session did not start"; return 0; }
  env_common+=(DBUS_SESSION_BUS_ADDRESS="$KAVRI_WL_BUS")

  kavri_desktop_spawn "$dir" pipewire.log "${env_common[@]}" pipewire
  kavri_wl_wait test -S "$KAVRI_WL_RUNTIME/pipewire-0" || { kavri_wl_fail "pipewire did not start"; return 0; }

  # The wlr back end always writes /tmp/out.png: one left by another user
  # would make every capture fail.
  if [ -e /tmp/out.png ] && [ "$(stat -c %u /tmp/out.png)" != "$(id -u)" ]; then
    rm -f /tmp/out.png 2>/dev/null || true
  fi
  kavri_desktop_spawn "$dir" portal-wlr.log "${env_common[@]}" /usr/libexec/xdg-desktop-portal-wlr
  kavri_wl_wait kavri_wl_on_bus org.freedesktop.impl.portal.desktop.wlr ||
    { kavri_wl_fail "xdg-desktop-portal-wlr did not start"; return 0; }
  kavri_desktop_spawn "$dir" portal.log "${env_common[@]}" /usr/libexec/xdg-desktop-portal
  kavri_wl_wait kavri_wl_has_screenshot ||
    { kavri_wl_fail "xdg-desktop-portal offers no Screenshot interface"; return 0; }
  echo "Wayland: sway on $KAVRI_WL_DISPLAY with the desktop portal" >&2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kavri_wl_start
  for v in KAVRI_WL_DISPLAY KAVRI_WL_SWAYSOCK KAVRI_WL_BUS KAVRI_WL_RUNTIME KAVRI_WL_ERROR KAVRI_WL_STOP; do
    printf 'export %s=%q\n' "$v" "${!v}"
  done
else
  kavri_wl_start
fi
