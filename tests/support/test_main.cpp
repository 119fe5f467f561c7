// Entry point of Kavri's X11 tests: one QApplication for the process, on
// the X server ctest handed this test, with a runtime folder of its own so
// that tests running side by side never see each other's scratch files.
#include "tests/support/kavri_test.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// ctest's resource allocation names the X server as "id:NN,slots:1" in
// CTEST_RESOURCE_GROUP_<i>_X11; without it the test uses $DISPLAY.
QByteArray allottedDisplay()
{
    const int groups = qEnvironmentVariableIntValue("CTEST_RESOURCE_GROUP_COUNT");
    for (int i = 0; i < groups; ++i) {
        const QByteArray group = "CTEST_RESOURCE_GROUP_" + QByteArray::number(i);
        if (qgetenv(group.constData()) != "x11")
            continue;
        for (const QByteArray& field : qgetenv((group + "_X11").constData()).split(','))
            if (field.startsWith("id:"))
                return ":" + field.mid(3);
    }
    return {};
}
}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();  // listing needs no display
    if (const QByteArray display = allottedDisplay(); !display.isEmpty())
        qputenv("DISPLAY", display);
    QTemporaryDir runtime(QDir::tempPath() + "/kavri-test-runtime-XXXXXX");
    if (runtime.isValid()) {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    // Kavri's state (the last rectangle chosen) stays out of the home
    // folder and out of other test programs' way.
    QTemporaryDir state;
    if (state.isValid())
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QApplication app(argc, argv);
    KavriTest::composePlatform();
    return RUN_ALL_TESTS();
}
