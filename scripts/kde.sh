#!/usr/bin/env bash
# Sourced by test.sh: starts a private KDE Plasma desktop for the KDE tests
# (a private D-Bus session, a headless KWin, pipewire and wireplumber,
# xdg-desktop-portal-kde and then xdg-desktop-portal, each once the one
# before it answers) and exports what those tests need, prefixed so that
# the X11 tests never see them:
#   KAVRI_KDE_DISPLAY    the compositor's socket, as an absolute path
#   KAVRI_KDE_BUS        the private session bus
#   KAVRI_KDE_RUNTIME    the runtime folder of the bus, pipewire and the tests
#   KAVRI_KDE_HOME       the desktop's home folder; the portal saves its
#                        pictures into its Pictures folder
#   KAVRI_KDE_DATA_DIRS  XDG_DATA_DIRS of the desktop: the build's desktop
#                        entries (Kavri's, the fake-input client's) first
#   KAVRI_KDE_KWIN       the copy of kwin_wayland, for a test's own KWin
#   KAVRI_KDE_USER       the user everything runs as (the tests too)
#   KAVRI_KDE_ERROR      empty when all of it runs, else what failed: the
#                        KDE tests then fail with that line
#   KAVRI_KDE_STOP       a command that stops and removes all of it
# Every wait is bounded, so a part that does not start never hangs the run.
#
# As root, all of it runs as the unprivileged test user, and the tests
# too: KWin grants its screenshot interface and fake input by the
# executable of the asking process, which it can read only for processes
# of its own user, and the portal's pictures must be the reader's own.
# BUILD_DIR (default build) is where the build's Kavri and test tools are.

. "$(dirname "${BASH_SOURCE[0]}")/desktop_support.sh"

kavri_kde_fail() {
  export KAVRI_KDE_ERROR="$1 (logs in $KAVRI_KDE_DIR)"
  echo "kde.sh: $KAVRI_KDE_ERROR" >&2
}

# Waits up to 20 s for a command to succeed: KWin and the portal start
# slowly on a loaded machine.
kavri_kde_wait() { kavri_wait_tenths 200 "$@"; }

kavri_kde_as_user() { "${KAVRI_KDE_AS_USER[@]}" env -i "${KAVRI_KDE_ENV[@]}" "$@"; }

# Starts a part in the background, its log in the run's folder; its own id
# goes into the list of what to stop.
kavri_kde_spawn() { kavri_desktop_spawn "$KAVRI_KDE_DIR" "$1" "${KAVRI_KDE_AS_USER[@]}" env -i "${KAVRI_KDE_ENV[@]}" "${@:2}"; }

kavri_kde_bus_call() { kavri_kde_as_user timeout 5 dbus-send --session --print-reply "$@"; }

kavri_kde_on_bus() {
  kavri_kde_bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

kavri_kde_has_screenshot2() {
  kavri_kde_bus_call --dest=org.kde.KWin /org/kde/KWin/ScreenShot2 \
    org.freedesktop.DBus.Properties.Get string:org.kde.KWin.ScreenShot2 string:Version | grep -q uint32
}

kavri_kde_has_portal_screenshot() {
  kavri_kde_bus_call --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.Screenshot string:version | grep -q uint32
}

# The desktop entries KWin reads to grant its restricted interfaces, for
# the Kavri and the input tool of each build given (KWin matches a caller's
# executable with an entry's Exec=, so the sanitizer build needs its own).
kavri_kde_entries() {
  local share=$1 bin n=0
  shift
  mkdir -p "$share/applications"
  for bin in "$@"; do
    n=$((n + 1))
    cp "$bin/../share/applications/kavri.desktop" "$share/applications/kavri-build$n.desktop" || return 1
    cat >"$share/applications/kavri-fake-input-build$n.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Kavri test input
Exec=$bin/kavri-fake-input
NoDisplay=true
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input
EOF
  done
}

kavri_kde_start() {
  local dir bin
  dir=$(mktemp -d /tmp/kavri-kde.XXXXXX)
  chmod 755 "$dir"
  export KAVRI_KDE_DIR=$dir KAVRI_KDE_ERROR=
  export KAVRI_KDE_STOP=$(kavri_desktop_stop_command "$dir")
  mkdir -p -m 700 "$dir/run" "$dir/home"
  mkdir -p "$dir/home/Pictures" "$dir/share"
  export KAVRI_KDE_RUNTIME=$dir/run KAVRI_KDE_HOME=$dir/home
  # No key repeat, as on GNOME: on a loaded machine a client that reads a
  # typed key's release late would repeat the key.
  mkdir -p "$dir/home/.config"
  printf '[Keyboard]\nKeyRepeat=nothing\n' >"$dir/home/.config/kcminputrc"

  bin=$(realpath -e "${BUILD_DIR:-build}/bin" 2>/dev/null) || { kavri_kde_fail "no build in ${BUILD_DIR:-build}"; return 0; }
  local bins=("$bin")
  [ -x build-sanitize/bin/Kavri ] && bins+=("$(realpath build-sanitize/bin)")
  kavri_kde_entries "$dir/share" "${bins[@]}" || { kavri_kde_fail "the build has no desktop entry for Kavri"; return 0; }
  export KAVRI_KDE_DATA_DIRS=$dir/share:/usr/local/share:/usr/share

  # The installed binary carries a file capability, which a sandbox without
  # that privilege refuses to run; a plain copy starts anywhere.
  cp /usr/bin/kwin_wayland "$dir/kwin_wayland" 2>/dev/null || { kavri_kde_fail "kwin_wayland is not installed"; return 0; }
  export KAVRI_KDE_KWIN=$dir/kwin_wayland

  local user
  user=$(kavri_desktop_user) || { kavri_kde_fail "cannot create the test user kavri-test"; return 0; }
  KAVRI_KDE_AS_USER=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$user:" "$KAVRI_KDE_RUNTIME" "$KAVRI_KDE_HOME"
    chown "$user:" "$dir"
    # setpriv runs each part in its own place, so that its id is the one to stop.
    KAVRI_KDE_AS_USER=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups)
  fi
  export KAVRI_KDE_USER=$user
  export KAVRI_KDE_BUS="unix:path=$dir/bus"
  KAVRI_KDE_ENV=(PATH=/usr/bin:/bin HOME="$KAVRI_KDE_HOME" XDG_RUNTIME_DIR="$KAVRI_KDE_RUNTIME"
                 XDG_CONFIG_HOME="$KAVRI_KDE_HOME/.config" XDG_CACHE_HOME="$KAVRI_KDE_HOME/.cache"
                 XDG_DATA_HOME="$KAVRI_KDE_HOME/.local/share" XDG_DATA_DIRS="$KAVRI_KDE_DATA_DIRS"
                 XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 XDG_SESSION_TYPE=wayland
                 LANG=C.UTF-8 DBUS_SESSION_BUS_ADDRESS="$KAVRI_KDE_BUS")
  kavri_kde_spawn dbus.log dbus-daemon --session --nofork --nopidfile --address="$KAVRI_KDE_BUS"
  kavri_kde_wait kavri_kde_on_bus org.freedesktop.DBus || { kavri_kde_fail "the D-Bus session did not start"; return 0; }

  # KWin looks programs up in the desktop entries' cache: built before it
  # starts, so that the first request is judged on the build's entries.
  kavri_kde_as_user kbuildsycoca5 --noincremental >"$dir/sycoca.log" 2>&1 ||
    { kavri_kde_fail "kbuildsycoca5 failed"; return 0; }

  kavri_kde_spawn kwin.log "$KAVRI_KDE_KWIN" --virtual --width 1280 --height 1024 --no-lockscreen --socket wayland-kde
  kavri_kde_wait test -S "$KAVRI_KDE_RUNTIME/wayland-kde" || { kavri_kde_fail "KWin did not start"; return 0; }
  kavri_kde_wait kavri_kde_has_screenshot2 || { kavri_kde_fail "KWin offers no org.kde.KWin.ScreenShot2"; return 0; }
  export KAVRI_KDE_DISPLAY=$KAVRI_KDE_RUNTIME/wayland-kde
  KAVRI_KDE_ENV+=(WAYLAND_DISPLAY="$KAVRI_KDE_DISPLAY" QT_QPA_PLATFORM=wayland)

  kavri_kde_spawn pipewire.log pipewire
  kavri_kde_wait test -S "$KAVRI_KDE_RUNTIME/pipewire-0" || { kavri_kde_fail "pipewire did not start"; return 0; }
  kavri_kde_spawn wireplumber.log wireplumber

  # The portal chooses its back ends when it starts: the KDE one first.
  local portal_kde
  for portal_kde in /usr/lib/*/libexec/xdg-desktop-portal-kde /usr/libexec/xdg-desktop-portal-kde ""; do
    [ -x "$portal_kde" ] && break
  done
  [ -n "$portal_kde" ] || { kavri_kde_fail "xdg-desktop-portal-kde is not installed"; return 0; }
  kavri_kde_spawn portal-kde.log "$portal_kde"
  kavri_kde_wait kavri_kde_on_bus org.freedesktop.impl.portal.desktop.kde ||
    { kavri_kde_fail "xdg-desktop-portal-kde did not start"; return 0; }
  kavri_kde_spawn portal.log /usr/libexec/xdg-desktop-portal
  kavri_kde_wait kavri_kde_has_portal_screenshot ||
    { kavri_kde_fail "xdg-desktop-portal offers no Screenshot interface"; return 0; }
  echo "KDE: KWin on $KAVRI_KDE_DISPLAY with the desktop portal" >&2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  kavri_kde_start
  for v in KAVRI_KDE_DISPLAY KAVRI_KDE_BUS KAVRI_KDE_RUNTIME KAVRI_KDE_HOME KAVRI_KDE_DATA_DIRS KAVRI_KDE_KWIN \
           KAVRI_KDE_USER KAVRI_KDE_ERROR KAVRI_KDE_STOP; do
    printf 'export %s=%q\n' "$v" "${!v}"
  done
else
  kavri_kde_start
fi
