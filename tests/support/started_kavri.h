#pragma once
// The main window as the program starts it, in a settings folder of the
// test's own: what most tests of the windowed program begin with.

#include "app/frmMain.h"
#include "tests/support/kavri_test.h"

#include <gtest/gtest.h>

namespace KavriTest {

// Reads the settings and shows the window where they place it, as the
// program's start does.
inline void startForm(frmMain& form)
{
    form.Form_Load();
    form.showPlaced();
}

// A started main window with a private settings folder. A test that stores
// settings before the start, or starts the window twice, builds its own.
struct StartedKavri {
    TempConfig config;
    frmMain form{KavriTest::platformParts()};
    StartedKavri() { startForm(form); }
};

// The same as a gtest fixture: with `class Suite : public StartedKavriTest {};`
// every `TEST_F(Suite, ...)` finds `config` and a started `form`.
class StartedKavriTest : public ::testing::Test, protected StartedKavri { };

// A main window loaded from its settings but not yet shown.
class LoadedKavriTest : public ::testing::Test {
protected:
    LoadedKavriTest() { form.Form_Load(); }
    TempConfig config;
    frmMain form{KavriTest::platformParts()};
};

}  // namespace KavriTest
