// Entry point of Kavri's Wayland tests: one QApplication on the private
// desktop that test.sh starts and KAVRI_COMPOSITOR names (sway, gnome,
// kde). Without that desktop every test fails, saying why: test.sh always
// starts it, so a missing one is a fault to see.
#include "wayland_support.h"

#include "tests/support/kavri_test.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();  // listing needs no desktop
    const QString failed = WaylandTest::enterDesktop();
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "The Wayland desktop %s for the tests is not running: %s\n",
            qPrintable(qEnvironmentVariable("KAVRI_COMPOSITOR", "sway")), qPrintable(failed));
        return 1;
    }
    // Kavri's state (the last rectangle chosen) stays out of the home folder.
    QTemporaryDir state;
    if (state.isValid())
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QApplication app(argc, argv);
    KavriTest::composePlatform();
    WaylandTest::desktop();
    return RUN_ALL_TESTS();
}
