# Sourced by wayland.sh, gnome.sh and kde.sh: what starting a private test
# desktop takes everywhere.

KAVRI_DESKTOP_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The command that stops the desktop in folder $1 and removes the folder.
kavri_desktop_stop_command() { printf "bash %q %q" "$KAVRI_DESKTOP_SCRIPTS/desktop_stop.sh" "$1"; }

# Starts a part of the desktop in folder $1 in the background, its log in
# $1/$2: the rest is the command. It execs, so that the id put into the
# list of what to stop is the part's own, not a shell's that would leave
# the part running when stopped.
kavri_desktop_spawn() {
  local dir=$1 log=$2
  shift 2
  (exec "$@" >"$dir/$log" 2>&1) &
  echo $! >>"$dir/pids"
}

# Runs a command every tenth of a second until it succeeds, at most $1
# times; whether it did.
kavri_wait_tenths() {
  local i n=$1
  shift
  for i in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# The user the desktops run as, printed: ourselves, or as root the system
# user kavri-test, made on first use (sway refuses to run as root, and KWin
# grants its interfaces by the executable of a process of its own user).
kavri_desktop_user() {
  if [ "$(id -u)" -ne 0 ]; then
    id -un
    return 0
  fi
  id kavri-test >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin kavri-test ||
    return 1
  echo kavri-test
}
