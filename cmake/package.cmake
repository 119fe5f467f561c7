# The Debian package, built by `cpack -G DEB` in the build folder
# (scripts/package.sh). Library dependencies come from dpkg-shlibdeps;
# what Kavri starts or loads at run time is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavri)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kavri developers")
set(CPACK_PACKAGE_CONTACT "The Kavri developers <kavri@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen capture utility with a Japanese user interface")
set(CPACK_PACKAGE_DESCRIPTION
  "Kavri captures a rectangle dragged out on a frozen picture of the screen,
the active window or the whole desktop, the last two also after a delay and
with an arrow where the pointer was. The picture is shown, put on the
clipboard, saved as BMP, JPEG or PNG, or printed. From the command line it
captures without its window: one monitor, to a file, a folder, standard
output or the clipboard. It runs on X11 and on Wayland (through the desktop
portal).

morvel, its BMP to JPEG converter, comes with it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's platform plugins are loaded, not linked; wl-copy keeps the command
# line's picture on a Wayland clipboard.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, wl-clipboard")
# Wayland sessions: Qt's Wayland windows and the portal that reads the
# screen, with a back end that offers Screenshot; Japanese glyphs; Qt's
# dialogs in Japanese.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "qt6-wayland, xdg-desktop-portal, xdg-desktop-portal-gtk | xdg-desktop-portal-backend, fonts-ipafont-gothic | fonts-japanese-gothic, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal-wlr, cups")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Installed under /usr with DESTDIR, so the desktop entry, written at
# install time, names /usr/bin/Kavri.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
