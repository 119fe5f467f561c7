// Entry point of Kavri's Wayland tests: one QApplication on the private
// sway that test.sh starts. Without that desktop every test fails, saying
// why: test.sh always starts it, so a missing one is a fault to see.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();  // listing needs no desktop
    const QByteArray display = qgetenv("KAVRI_WL_DISPLAY");
    const QByteArray error = qgetenv("KAVRI_WL_ERROR");
    if (display.isEmpty() || !error.isEmpty()) {
        std::fprintf(stderr, "The Wayland desktop for the tests is not running: %s\n",
            error.isEmpty() ? "run the tests through ./test.sh, which starts it" : error.constData());
        return 1;
    }
    qputenv("KAVRI_X11_DISPLAY", qgetenv("DISPLAY"));
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", display);
    qputenv("SWAYSOCK", qgetenv("KAVRI_WL_SWAYSOCK"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("KAVRI_WL_BUS"));
    qputenv("XDG_RUNTIME_DIR", qgetenv("KAVRI_WL_RUNTIME"));
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("XDG_CURRENT_DESKTOP", "sway");
    qputenv("QT_QPA_PLATFORM", "wayland");
    // The wlr portal writes every picture to /tmp/out.png: test runs of
    // other worktrees on this machine take turns with it.
    const int lock = open("/tmp/kavri-wayland-portal.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
