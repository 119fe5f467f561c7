// The main window's start-up, layout and repaint.
#include "app/frmMain.h"
#include "tests/support/kavri_test.h"

#include <QToolBar>
#include <gtest/gtest.h>

using namespace KavriTest;

TEST(MainWindow, FirstStartTakesEveryDefault)
{
    TempConfig config;
    frmMain form;
    form.Form_Load();
    form.showPlaced();
    EXPECT_EQ(form.windowTitle(), "Kavri");
    EXPECT_EQ(form.frameGeometry(), QRect(0, 0, 300, 200));
    EXPECT_EQ(form.EditerName, "Pbrush.exe");
    EXPECT_EQ(form.CurPath, Runtime::AppPath());
    EXPECT_EQ(form.TransClipboard, 1);
}
