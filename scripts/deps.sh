#!/usr/bin/env bash
# Installs the Debian packages a build or test run needs, when missing.
# Usage: scripts/deps.sh build|test|bench|fuzz|package
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config qt6-base-dev qt6-qpa-plugins libxcb1-dev
            libxcb-xfixes0-dev libxcb-randr0-dev libxcb-xinput-dev libjpeg-dev fonts-ipafont-gothic
            libcups2-dev zlib1g-dev qt6-wayland libwayland-dev wayland-protocols qt6-translations-l10n
            plasma-wayland-protocols)
test_pkgs=(clang-format googletest libgtest-dev xvfb openbox xdotool xclip imagemagick
           cups printer-driver-cups-pdf poppler-utils libjpeg-turbo-progs util-linux
           libbenchmark-dev x11-utils wmctrl desktop-file-utils
           sway pipewire dbus xdg-desktop-portal xdg-desktop-portal-wlr
           xdg-desktop-portal-gtk grim wtype wl-clipboard xfce4-settings dbus-daemon python3 swaybg
           kwin-wayland xdg-desktop-portal-kde plasma-workspace qml-module-org-kde-kirigami2
           qml-module-qtquick-layouts qml-module-qtquick-controls2 qtwayland5 breeze wireplumber
           libkf5service-bin kde-spectacle libkf5screen-bin
           gnome-shell mutter xdg-desktop-portal-gnome libglib2.0-bin
           dunst mako-notifier dbus-bin at-spi2-core python3-pyatspi)
# The Debian package and the checks of what it installs: lintian, the
# AppStream and desktop-entry validators, the manuals' linters, bash's
# completion library.
package_pkgs=(dpkg-dev lintian appstream desktop-file-utils mandoc groff man-db bash-completion)
# clang with its libFuzzer and sanitizer runtimes, for scripts/fuzz.sh.
fuzz_pkgs=(clang libclang-rt-dev googletest libgtest-dev)

# Peers and tools of the benchmarks.
bench_pkgs=(xvfb imagemagick scrot maim kde-spectacle gnome-screenshot dbus-daemon time bc
            util-linux libjpeg-turbo-progs sway swaybg grim flameshot openbox xdotool x11-utils systemd)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  test) want+=("${test_pkgs[@]}" "${package_pkgs[@]}") ;;
  package) want+=("${package_pkgs[@]}") ;;
  bench) want+=("${bench_pkgs[@]}") ;;
  fuzz) want+=("${fuzz_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
