#!/usr/bin/env bash
# Sourced by test.sh: starts a private headless GNOME desktop for the
# Wayland tests, each part once the one before it answers, all as the
# unprivileged test user with a home and runtime folder of its own: a
# private D-Bus session, a second private bus standing in for the system
# bus (gnome-shell aborts when /run/systemd/seats exists and no system bus
# answers), pipewire and wireplumber, gnome-shell on a virtual monitor,
# xdg-desktop-portal-gnome and xdg-desktop-portal. The screenshot
# permission is granted in the permission store, as after "Allow" once.
# Exports, prefixed so that the X11 tests never see them:
#   KAVRI_GNOME_DISPLAY     the compositor's socket, as an absolute path
#   KAVRI_GNOME_BUS         the private session bus
#   KAVRI_GNOME_SYSTEM_BUS  the bus given as the system bus
#   KAVRI_GNOME_RUNTIME     the runtime folder
#   KAVRI_GNOME_HOME        the test user's home folder
#   KAVRI_GNOME_USER        the user everything runs as (the tests too)
#   KAVRI_GNOME_ERROR       empty when all of it runs, else what failed
#   KAVRI_GNOME_STOP        a command that stops and removes all of it
# Every wait is bounded. Run directly (scripts/gnome.sh [WxH[,WxH] [SCALE[,SCALE]]])
# it starts another such desktop, with a virtual monitor of each size side
# by side at its scale, and prints those lines for eval.

. "$(dirname "${BASH_SOURCE[0]}")/desktop_support.sh"

kavri_gnome_fail() {
  export KAVRI_GNOME_ERROR="$1 (logs in $KAVRI_GNOME_DIR)"
  echo "gnome.sh: $KAVRI_GNOME_ERROR" >&2
}

# Waits up to $1 tenths of a second for a command to succeed.
kavri_gnome_wait() { kavri_wait_tenths "$@"; }

kavri_gnome_as_user() { "${KAVRI_GNOME_AS_USER[@]}" env -i "${KAVRI_GNOME_ENV[@]}" "$@"; }
# Starts a part in the background as the test user, its log in the run's folder.
kavri_gnome_spawn() { kavri_desktop_spawn "$KAVRI_GNOME_DIR" "$1" "${KAVRI_GNOME_AS_USER[@]}" env -i "${KAVRI_GNOME_ENV[@]}" "${@:2}"; }

kavri_gnome_on_bus() {
  kavri_gnome_as_user dbus-send --session --print-reply --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

kavri_gnome_has_screenshot() {
  kavri_gnome_as_user dbus-send --session --print-reply \
    --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.Screenshot string:version \
    | grep -q uint32
}

kavri_gnome_overview() {
  kavri_gnome_as_user gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties."$@"
}
# Closes the overview and checks that it stays closed.
kavri_gnome_overview_closed() {
  kavri_gnome_overview Set org.gnome.Shell OverviewActive "<false>" >/dev/null || return 1
  sleep 0.3
  [[ $(kavri_gnome_overview Get org.gnome.Shell OverviewActive) == *false* ]]
}

kavri_gnome_socket() { ls "$1"/wayland-? 2>/dev/null | head -n1; }

# A bus of its own that anyone of this run may use: the tests, run as the
# test user, and root's checks alike.
kavri_gnome_bus_conf() {
  cat >"$1" <<EOF
<busconfig>
  <type>$2</type>
  <listen>unix:path=$3</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
}

# Monitor at a scale: mutter's DisplayConfig takes a whole new layout, built
# from its current state (serial, connector, mode).
kavri_gnome_set_scale() {
  local state serial config="" x=0 i=0 connector mode width
  local -a scales
  IFS=, read -ra scales <<<"$1"
  state=$(kavri_gnome_as_user gdbus call --session --dest org.gnome.Mutter.DisplayConfig \
    --object-path /org/gnome/Mutter/DisplayConfig --method org.gnome.Mutter.DisplayConfig.GetCurrentState) || return 1
  serial=$(sed -E 's/^\(uint32 ([0-9]+),.*/\1/' <<<"$state")
  # Each monitor: its connector, then its modes, the current one first
  # here (virtual monitors have one); side by side, in device pixels.
  while read -r connector mode width; do
    [ -n "$config" ] && config+=", "
    config+="($x, 0, ${scales[$i]:-1}, 0, $([ $i = 0 ] && echo true || echo false), [('$connector', '$mode', @a{sv} {})])"
    # Side by side: in device pixels, or in logical ones where mutter
    # scales fractionally.
    if grep -q "'layout-mode': <uint32 1>" <<<"$state"; then
      x=$((x + $(awk -v w="$width" -v s="${scales[$i]:-1}" 'BEGIN { printf "%d", w / s + 0.5 }')))
    else
      x=$((x + width))
    fi
    i=$((i + 1))
  done < <(grep -oE "\(\('[^']+', '[^']*', '[^']*', '[^']*'\), \[\('[^']+', [0-9]+" <<<"$state" |
           sed -E "s/^\(\('([^']+)'.*\[\('([^']+)', ([0-9]+)$/\1 \2 \3/")
  [ -n "$config" ] || return 1
  kavri_gnome_as_user gdbus call --session --dest org.gnome.Mutter.DisplayConfig \
    --object-path /org/gnome/Mutter/DisplayConfig --method org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig \
    "$serial" 1 "[$config]" "@a{sv} {}" >/dev/null
}

kavri_gnome_start() {
  local size=${1:-1280x1024} scale=${2:-1} dir user
  dir=$(mktemp -d /tmp/kavri-gnome.XXXXXX)
  chmod 755 "$dir"
  export KAVRI_GNOME_DIR=$dir KAVRI_GNOME_ERROR=
  # Every step may find its part gone already: none stops the rest, also
  # under set -e.
  export KAVRI_GNOME_STOP=$(kavri_desktop_stop_command "$dir")
  export KAVRI_GNOME_RUNTIME=$dir/run KAVRI_GNOME_HOME=$dir/home
  mkdir -p -m 700 "$KAVRI_GNOME_RUNTIME" "$KAVRI_GNOME_HOME"
  mkdir -p -m 755 "$dir/bus"

  user=$(kavri_desktop_user) || { kavri_gnome_fail "cannot create the test user kavri-test"; return 0; }
  KAVRI_GNOME_AS_USER=()
  if [ "$(id -u)" -eq 0 ]; then
    chown "$user:" "$KAVRI_GNOME_RUNTIME" "$KAVRI_GNOME_HOME" "$dir/bus"
    # setpriv runs each part in its own place, so that its id is the one to stop.
    KAVRI_GNOME_AS_USER=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
  fi
  export KAVRI_GNOME_USER=$user
  export KAVRI_GNOME_BUS="unix:path=$dir/bus/session" KAVRI_GNOME_SYSTEM_BUS="unix:path=$dir/bus/system"
  kavri_gnome_bus_conf "$dir/session-bus.conf" session "$dir/bus/session"
  kavri_gnome_bus_conf "$dir/system-bus.conf" system "$dir/bus/system"
  KAVRI_GNOME_ENV=(PATH=/usr/bin:/bin HOME="$KAVRI_GNOME_HOME" XDG_RUNTIME_DIR="$KAVRI_GNOME_RUNTIME"
                   DBUS_SESSION_BUS_ADDRESS="$KAVRI_GNOME_BUS" DBUS_SYSTEM_BUS_ADDRESS="$KAVRI_GNOME_SYSTEM_BUS"
                   XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
                   LANG=C.UTF-8 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=keyfile)

  local conf
  for conf in session-bus system-bus; do
    kavri_gnome_spawn "$conf.log" dbus-daemon --config-file="$dir/$conf.conf" --nofork --nopidfile
  done
  kavri_gnome_wait 100 kavri_gnome_on_bus org.freedesktop.DBus ||
    { kavri_gnome_fail "the D-Bus session did not start"; return 0; }
  kavri_gnome_wait 100 test -S "$dir/bus/system" || { kavri_gnome_fail "the second bus did not start"; return 0; }

  # No animations (each would add to every wait), no lock, no idle dimming,
  # no key repeat (on a loaded machine a client that reads a typed key's
  # release late would repeat the key).
  mkdir -p "$KAVRI_GNOME_HOME/.config/glib-2.0/settings"
  cat >"$KAVRI_GNOME_HOME/.config/glib-2.0/settings/keyfile" <<'EOF'
[org/gnome/desktop/peripherals/keyboard]
repeat=false
[org/gnome/desktop/interface]
enable-animations=false
[org/gnome/desktop/session]
idle-delay=uint32 0
[org/gnome/desktop/screensaver]
lock-enabled=false
idle-activation-enabled=false
[org/gnome/desktop/notifications]
show-banners=false
EOF
  # A scale such as 1.5 needs mutter's fractional scaling, which lays the
  # monitors out in logical pixels.
  if [[ ,$scale, =~ ,[0-9]+\.[0-9]*[1-9] ]]; then
    printf '[org/gnome/mutter]\nexperimental-features=[%s]\n' "'scale-monitor-framebuffer'" \
      >>"$KAVRI_GNOME_HOME/.config/glib-2.0/settings/keyfile"
  fi
  [ -n "${KAVRI_GNOME_AS_USER[*]}" ] && chown -R "$user:" "$KAVRI_GNOME_HOME/.config"

  kavri_gnome_spawn "pipewire.log" pipewire
  kavri_gnome_wait 100 test -S "$KAVRI_GNOME_RUNTIME/pipewire-0" || { kavri_gnome_fail "pipewire did not start"; return 0; }
  kavri_gnome_spawn "wireplumber.log" wireplumber

  local monitors=() each
  for each in ${size//,/ }; do monitors+=(--virtual-monitor "$each"); done
  kavri_gnome_spawn "gnome-shell.log" gnome-shell --headless --wayland --no-x11 "${monitors[@]}"
  kavri_gnome_wait 300 kavri_gnome_on_bus org.gnome.Mutter.RemoteDesktop ||
    { kavri_gnome_fail "gnome-shell did not start"; return 0; }
  kavri_gnome_wait 100 test -n "$(kavri_gnome_socket "$KAVRI_GNOME_RUNTIME")" ||
    { kavri_gnome_fail "gnome-shell opened no Wayland socket"; return 0; }
  export KAVRI_GNOME_DISPLAY=$(kavri_gnome_socket "$KAVRI_GNOME_RUNTIME")
  # GNOME opens the overview, which would cover every window, once its
  # start is over (it says so in its log): closed then.
  kavri_gnome_wait 300 grep -q "GNOME Shell started" "$dir/gnome-shell.log" ||
    { kavri_gnome_fail "gnome-shell did not finish its start"; return 0; }
  kavri_gnome_wait 100 kavri_gnome_overview_closed || { kavri_gnome_fail "the overview did not close"; return 0; }
  if [ "$scale" != 1 ]; then
    kavri_gnome_wait 50 kavri_gnome_set_scale "$scale" || { kavri_gnome_fail "mutter refused scale $scale"; return 0; }
  fi

  KAVRI_GNOME_ENV+=(WAYLAND_DISPLAY="$KAVRI_GNOME_DISPLAY")
  kavri_gnome_spawn "portal-gnome.log" /usr/libexec/xdg-desktop-portal-gnome
  kavri_gnome_wait 100 kavri_gnome_on_bus org.freedesktop.impl.portal.desktop.gnome ||
    { kavri_gnome_fail "xdg-desktop-portal-gnome did not start"; return 0; }
  kavri_gnome_spawn "portal.log" /usr/libexec/xdg-desktop-portal
  kavri_gnome_wait 100 kavri_gnome_has_screenshot ||
    { kavri_gnome_fail "xdg-desktop-portal offers no Screenshot interface"; return 0; }
  kavri_gnome_as_user gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "['yes']" \
    >/dev/null || { kavri_gnome_fail "the permission store took no screenshot permission"; return 0; }
  echo "Wayland: GNOME Shell on $KAVRI_GNOME_DISPLAY with the desktop portal" >&2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kavri_gnome_start "$@" >&2
  for v in KAVRI_GNOME_DISPLAY KAVRI_GNOME_BUS KAVRI_GNOME_SYSTEM_BUS KAVRI_GNOME_RUNTIME KAVRI_GNOME_HOME \
           KAVRI_GNOME_USER KAVRI_GNOME_ERROR KAVRI_GNOME_STOP; do
    printf 'export %s=%q\n' "$v" "${!v}"
  done
else
  kavri_gnome_start
fi
