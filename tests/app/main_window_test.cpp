// The main window's start-up, layout, repaint and shutdown.
#include "app/frmMain.h"
#include "capture/session.h"
#include "app/settings.h"
#include "capture/frmDesktop.h"
#include "app/file_commands.h"
#include "files/converter.h"
#include "files/files.h"
#include "tests/support/started_kavri.h"

#include <QAction>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QPainter>
#include <QSettings>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <optional>
#include <cerrno>
#include <cstring>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace KavriTest;

namespace {

QSettings store(const TempConfig& config) { return QSettings(config.storeFile(), QSettings::IniFormat); }

void storePlacement(const TempConfig& config, const QVariant& left, const QVariant& top,
    const QVariant& width, const QVariant& height)
{
    QSettings s = store(config);
    s.setValue("Startup/Left", left);
    s.setValue("Startup/Top", top);
    s.setValue("Startup/Width", width);
    s.setValue("Startup/Height", height);
}

class MainWindow : public StartedKavriTest { };

}  // namespace

TEST_F(MainWindow, FirstStartTakesEveryDefault)
{
    EXPECT_EQ(form.windowTitle(), "Kavri");
    EXPECT_EQ(form.frameGeometry(), QRect(0, 0, 300, 200));
    EXPECT_EQ(form.delayTime, 2000);
    EXPECT_FALSE(form.captureSession().Timer1.Enabled());
    EXPECT_EQ(form.EditerName, "Pbrush.exe");
    EXPECT_EQ(form.CurPath, Runtime::PicturesFolder());
    EXPECT_EQ(form.TransClipboard, 1);
    EXPECT_EQ(form.recentFiles.MruFirst, 0);
    EXPECT_EQ(form.recentFiles.MruLast, 0);
    ASSERT_EQ(form.mnuFileArray.size(), 1u);
    EXPECT_FALSE(form.mnuFileArray.at(0)->isVisible());
    // The empty buffer starts as large as the screen.
    EXPECT_EQ(form.DeskRect, (Rect{0, 0, 1280, 1024}));
    EXPECT_EQ(form.Picture2->size(), QSize(1280, 1024));
    EXPECT_FALSE(form.Picture2->isVisible());
}

TEST_F(MainWindow, LayoutShowsTheWholeViewUnderTheToolbar)
{
    form.resize(500, 400);
    pump(100);
    const int w = form.client->width(), h = form.client->height();
    EXPECT_EQ(form.Picture1Scroll->geometry(), QRect(0, 32, w, h - 32));
    EXPECT_EQ(form.Line1->geometry(), QRect(-16, 0, w + 16, 1));
    EXPECT_EQ(form.Line2->geometry(), QRect(-12, 1, w + 12, 1));
    EXPECT_EQ(form.Toolbar1->geometry(), QRect(-1, 4, 309, 26));
    // The view's bottom edge is the window's: nothing hides below it.
    EXPECT_EQ(form.Picture1Scroll->mapTo(&form, QPoint(0, form.Picture1Scroll->height())).y(),
        form.client->mapTo(&form, QPoint(0, h)).y());
}

TEST_F(MainWindow, TheViewShowsThePictureAtOneToOneAndScrollsOverIt)
{
    const QImage picture = patternImage(900, 700, 5);
    form.Picture2->setPicture(picture);
    QScrollBar* across = form.Picture1Scroll->horizontalScrollBar();
    QScrollBar* down = form.Picture1Scroll->verticalScrollBar();
    for (QSize size : {QSize(400, 300), QSize(700, 500), QSize(250, 180)}) {
        SCOPED_TRACE(size.width());
        form.resize(size);
        pump(50);
        const QImage& shown = form.Picture1->Image();
        EXPECT_EQ(form.Picture1->size(), QSize(904, 704));
        EXPECT_EQ(rgb(shown), rgb(picture));
        // Scrollbars reach the picture's far edges, and a resize keeps the place.
        EXPECT_EQ(across->maximum(), 904 - form.Picture1Scroll->viewport()->width());
        EXPECT_EQ(down->maximum(), 704 - form.Picture1Scroll->viewport()->height());
        across->setValue(100);
        down->setValue(50);
    }
    form.resize(400, 300);
    pump(50);
    EXPECT_EQ(across->value(), 100);
    EXPECT_EQ(down->value(), 50);
    // A new main picture shows from its top-left corner, and one smaller
    // than the view leaves the grey background around it.
    form.Picture2->setPicture(patternImage(20, 10, 1));
    form.Form_Resize();
    pump(50);
    EXPECT_EQ(across->value(), 0);
    EXPECT_EQ(down->value(), 0);
    EXPECT_FALSE(across->isVisible());
    EXPECT_FALSE(down->isVisible());
    EXPECT_EQ(form.Picture1->size(), form.Picture1Scroll->size());
    const QImage& shown = form.Picture1->Image();
    EXPECT_EQ(shown.pixel(10, 5), patternImage(20, 10, 1).pixel(10, 5));
    // Beyond the picture lies the buffer's own border and background.
    EXPECT_EQ(QColor(shown.pixel(100, 100)), QColor(0x80, 0x80, 0x80));
}

TEST(Settings, ExitWritesEveryKeyInItsSection)
{
    TempConfig config;
    {
        frmMain form{KavriTest::platformParts()};
        startForm(form);
        form.move(40, 60);
        ASSERT_TRUE(waitFor([&] { return form.frameGeometry().topLeft() == QPoint(40, 60); }));
        form.EditerName = "";
        form.CurPath = "/tmp/pics/";
        form.TransClipboard = 0;
        form.delayTime = 1500;
        form.Form_Unload();
    }
    QSettings s = store(config);
    EXPECT_EQ(s.value("Startup/Left").toString(), QString::number(40 * 15));
    EXPECT_EQ(s.value("Startup/Top").toString(), QString::number(60 * 15));
    EXPECT_EQ(s.value("Startup/Width").toString(), "4500");
    EXPECT_EQ(s.value("Startup/Height").toString(), "3000");
    EXPECT_EQ(s.value("Capture/DelayTime").toString(), "1500");
    EXPECT_EQ(s.value("Capture/EditerName").toString(), "");
    EXPECT_TRUE(s.contains("Capture/EditerName"));
    EXPECT_EQ(s.value("Startup/InitDir").toString(), "/tmp/pics/");
    EXPECT_EQ(s.value("Startup/TransClipboard").toString(), "0");
    EXPECT_EQ(s.value("Startup/MRU  1").toString(), "-");
    EXPECT_FALSE(s.contains("Startup/DelayTime"));
    EXPECT_FALSE(s.contains("Startup/EditerName"));

    // The next start reads them back, the empty paint program included.
    frmMain again{KavriTest::platformParts()};
    startForm(again);
    EXPECT_EQ(again.frameGeometry().topLeft(), QPoint(40, 60));
    EXPECT_EQ(again.EditerName, "");
    EXPECT_EQ(again.CurPath, "/tmp/pics/");
    EXPECT_EQ(again.TransClipboard, 0);
    EXPECT_EQ(again.delayTime, 1500);
    EXPECT_EQ(again.recentFiles.MruLast, 0);
}

TEST(Settings, MaximizedOrMinimizedStoresTheDefaultPlacement)
{
    for (Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowMinimized}) {
        TempConfig config;
        {
            frmMain form{KavriTest::platformParts()};
            startForm(form);
            form.move(100, 100);
            form.setWindowState(state);
            ASSERT_TRUE(waitFor([&] { return form.windowState() & state; }));
            pump(200);
            form.Form_Unload();
        }
        QSettings s = store(config);
        EXPECT_EQ(s.value("Startup/Top").toString(), "0") << state;
        EXPECT_EQ(s.value("Startup/Left").toString(), "0") << state;
        EXPECT_EQ(s.value("Startup/Width").toString(), "4500") << state;
        EXPECT_EQ(s.value("Startup/Height").toString(), "3000") << state;
    }
}

TEST(Settings, AWindowSavedOffTheScreenComesBackOntoIt)
{
    struct Case {
        int left, top, width, height;  // twips
        QRect expect;  // outer frame, pixels
    };
    const Case cases[] = {
        {30000 * 15, 900 * 15, 4500, 3000, QRect(980, 824, 300, 200)},
        {-9000, -9000, 4500, 3000, QRect(0, 0, 300, 200)},
        {100 * 15, 1100 * 15, 6000, 4500, QRect(100, 724, 400, 300)},
        // Partly off to the left, title bar still showing: left alone.
        {-100 * 15, 50 * 15, 4500, 3000, QRect(-100, 50, 300, 200)},
    };
    for (const Case& c : cases) {
        TempConfig config;
        storePlacement(config, c.left, c.top, c.width, c.height);
        frmMain form{KavriTest::platformParts()};
        startForm(form);
        EXPECT_EQ(form.frameGeometry(), c.expect) << c.left << "," << c.top;
    }
}

TEST(Settings, AStoredSizeTheScreenCannotHoldOrTooSmallForTheMenuBarTakesTheDefault)
{
    struct Case {
        const char *left, *top, *width, *height;  // as stored, twips
        QRect expect;  // outer frame, pixels
    };
    const Case cases[] = {
        {"0", "0", "2147483647", "2147483647", QRect(0, 0, 300, 200)},
        {"0", "0", "15", "15", QRect(0, 0, 300, 200)},
        {"1500", "1500", "-4500", "-3000", QRect(100, 100, 300, 200)},
        {"1500", "1500", "0", "6000", QRect(100, 100, 300, 400)},
        // The whole screen fits; a pixel more does not.
        {"0", "0", "19200", "15360", QRect(0, 0, 1280, 1024)},
        {"0", "0", "19215", "15375", QRect(0, 0, 300, 200)},
        // Too narrow for the menu bar's titles, too low for the title bar and menu bar.
        {"0", "0", "1500", "9000", QRect(0, 0, 300, 600)},
        {"0", "0", "9000", "600", QRect(0, 0, 600, 200)},
        {"nan", "inf", "4500.5", "1e4", QRect(0, 0, 300, 200)},
        // A huge size far off the screen: default size, brought back onto it.
        {"2147483647", "-2147483647", "2147483647", "2147483647", QRect(980, 0, 300, 200)},
    };
    for (const Case& c : cases) {
        TempConfig config;
        storePlacement(config, c.left, c.top, c.width, c.height);
        frmMain form{KavriTest::platformParts()};
        startForm(form);
        SCOPED_TRACE(std::string(c.width) + " x " + c.height);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.frameGeometry(), c.expect);
        // The menu bar shows every title.
        const QMenuBar* bar = form.menuBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_GE(bar->width(), bar->sizeHint().width());
        EXPECT_GE(bar->height(), bar->sizeHint().height());
    }
}

namespace {

// Mode bits stop a user but not root, as which CI runs the tests. As root,
// this thread's file checks then run as an unprivileged user (the
// file-system user ID, which takes root's file rights away with it); the
// X connection and Qt's other threads stay as they are.
class AsUnprivilegedUser {
public:
    explicit AsUnprivilegedUser(const QStringList& owned)
    {
        if (geteuid() != 0)
            return;
        constexpr uid_t kNobody = 65534;
        for (const QString& path : owned)
            EXPECT_EQ(lchown(QFile::encodeName(path).constData(), kNobody, kNobody), 0) << path.toStdString();
        setfsgid(kNobody);
        setfsuid(kNobody);
        active_ = setfsuid(uid_t(-1)) == kNobody;
        EXPECT_TRUE(active_);
    }
    ~AsUnprivilegedUser()
    {
        if (active_) {
            setfsuid(0);
            setfsgid(0);
        }
    }

private:
    bool active_ = false;
};

// Starts the main window, changes a setting and closes it: the exit says,
// once, that the settings could not be saved in the file.
void closeAndExpectTheSettingsNotSaved(const QString& file)
{
    frmMain form{KavriTest::platformParts()};
    startForm(form);
    form.delayTime = 1500;
    ModalScript script;
    QString title, text;
    script.expectMessage(&title, &text);
    form.Form_Unload();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(script.seen.size(), 1) << "said once";
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "設定を " + file + " に保存できませんでした。");
}

}  // namespace

TEST(Settings, AFullDiskLeavesTheStoreWholeAndTheExitSaysSo)
{
    TempConfig config;
    const QString file = config.storeFile(), folder = QFileInfo(file).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    if (mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=200k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        QByteArray path;
        ~Unmount() { umount2(path.constData(), MNT_DETACH); }
    } unmount{folder.toLocal8Bit()};
    const QByteArray stored = "; the user's own note\n[Capture]\nDelayTime=1234\n";
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(stored);
    }
    {
        // Fill the disk to its last byte.
        QFile filler(folder + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) { }
        while (filler.write("x", 1) == 1) { }
    }
    closeAndExpectTheSettingsNotSaved(file);
    QFile in(file);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), stored);
    in.close();
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({"Capture.ini", "filler"}))
        << "no stray file";
}

TEST(Settings, AStoreThatCannotBeReadOrWrittenIsLeftAsItWasAndTheExitSaysSo)
{
    const QByteArray stored = "; the user's own note\n"
                              "[Startup]\n"
                              "MRU%20%201=/pics/a.bmp\n"
                              "MRU%20%202=/pics/b.png\n"
                              "\n"
                              "[Capture]\n"
                              "DelayTime=1234\n"
                              "\n"
                              "[Another program]\n"
                              "Key=kept\n";
    constexpr QFile::Permissions kReadOnly = QFile::ReadOwner;
    constexpr QFile::Permissions kWriteOnly = QFile::WriteOwner;
    constexpr QFile::Permissions kFolderReadOnly = QFile::ReadOwner | QFile::ExeOwner;
    const struct {
        const char* name;
        QFile::Permissions file, folder;
        bool folderInPlace;
    } cases[] = {
        {"unreadable file", kWriteOnly, {}, false},
        {"read-only file", kReadOnly, {}, false},
        {"read-only folder", QFile::ReadOwner | QFile::WriteOwner, kFolderReadOnly, false},
        {"a folder in the file's place", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempConfig config;
        const QString file = config.storeFile(), folder = QFileInfo(file).absolutePath();
        ASSERT_TRUE(QDir().mkpath(c.folderInPlace ? file : folder));
        if (!c.folderInPlace) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(stored);
            out.close();
            QFile::setPermissions(file, c.file);
        }
        if (c.folder)
            QFile::setPermissions(folder, c.folder);
        {
            AsUnprivilegedUser user({config.path(), folder, file});
            closeAndExpectTheSettingsNotSaved(file);
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"Capture.ini"})
            << "no stray file";
        if (c.folderInPlace) {
            EXPECT_TRUE(QFileInfo(file).isDir());
            continue;
        }
        EXPECT_EQ(QFile::permissions(file) & 0x7077, c.file);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), stored);
        const Settings::Stored read = Settings::read("/");
        EXPECT_EQ(read.delayTime, 1234);
        EXPECT_EQ(read.recentFiles, QStringList({"/pics/a.bmp", "/pics/b.png"}));
    }
}
