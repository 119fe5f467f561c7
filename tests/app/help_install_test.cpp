// `cmake --install --strip`: both programs stripped, the help file in the
// data folder, the desktop entry as the desktop's validator wants it, the
// icons at every theme size; the installed Kavri opens its help with F1.
#include "app/images.h"
#include "tests/support/kavri_test.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

QString windowOf(const QString& pid, const QString& name)
{
    QString found;
    waitFor(
        [&] {
            for (const QString& id :
                xdotool({"search", "--all", "--pid", pid, "--name", name}).split('\n', Qt::SkipEmptyParts))
                if (xdotool({"getwindowname", id}) == name.mid(1, name.size() - 2))
                    found = id;
            return !found.isEmpty();
        },
        10000);
    return found;
}

// Starts the program, presses F1 in its main window once it shows, and
// returns its process id; empty when no main window appeared.
QString pressFOneIn(QProcess& kavri, const QString& program)
{
    kavri.start(program, {});
    if (!kavri.waitForStarted())
        return QString();
    const QString pid = QString::number(kavri.processId());
    const QString main = windowOf(pid, "^Kavri$");
    if (main.isEmpty())
        return QString();
    pump(500);
    xdotool({"windowactivate", "--sync", main});
    xdotool({"key", "--clearmodifiers", "F1"});
    return pid;
}

}  // namespace

TEST(Install, PutsBothProgramsTheHelpFileTheDesktopEntryAndTheIconsInPlace)
{
    QTemporaryDir prefix;
    const QString buildDir = QDir(KAVRI_BIN_DIR).absoluteFilePath("..");
    QByteArray out;
    ASSERT_EQ(
        runProgram("cmake", {"--install", buildDir, "--prefix", prefix.path(), "--strip"}, &out, 60000), 0)
        << out.toStdString();
    const QDir root(prefix.path());
    for (const char* program : {"bin/Kavri", "bin/morvel"}) {
        EXPECT_TRUE(QFileInfo(root.filePath(program)).isExecutable()) << program;
        QByteArray sections;
        runProgram("readelf", {"-S", root.filePath(program)}, &sections);
        EXPECT_TRUE(sections.contains(".text")) << program;
        EXPECT_FALSE(sections.contains(".symtab")) << program << " is not stripped";
    }
    EXPECT_TRUE(QFileInfo(root.filePath("share/kavri/Kavri.hlp")).isFile());
    EXPECT_FALSE(QFileInfo(root.filePath("bin/Kavri.hlp")).exists());
    QByteArray verdict;
    EXPECT_EQ(runProgram("desktop-file-validate",
                  {"--no-hints", root.filePath("share/applications/kavri.desktop")}, &verdict),
        0);
    EXPECT_EQ(verdict, "") << verdict.toStdString();
    EXPECT_EQ(
        runProgram("desktop-file-validate", {root.filePath("share/applications/kavri.desktop")}, &verdict),
        0);
    EXPECT_EQ(verdict, "") << "hints: " << verdict.toStdString();

    QSettings entry(root.filePath("share/applications/kavri.desktop"), QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    EXPECT_EQ(entry.value("Type").toString(), "Application");
    // KWin grants its screenshot interface only to an absolute Exec= that
    // is the program itself.
    EXPECT_EQ(entry.value("Exec").toString(), root.filePath("bin/Kavri"));
    EXPECT_EQ(entry.value("X-KDE-DBUS-Restricted-Interfaces").toString(), "org.kde.KWin.ScreenShot2");
    EXPECT_EQ(entry.value("Icon").toString(), "kavri");
    QByteArray svgSize;
    runProgram("identify", {"-format", "%wx%h", root.filePath("share/icons/hicolor/scalable/apps/kavri.svg")},
        &svgSize);
    EXPECT_EQ(svgSize, "32x32");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage icon(root.filePath(QString("share/icons/hicolor/%1x%1/apps/kavri.png").arg(size)));
        EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32),
            Images::programImage(size).convertToFormat(QImage::Format_ARGB32))
            << size;
    }

    // Installed, Kavri finds its help in the data folder.
    TempConfig config;
    QProcess kavri;
    const QString pid = pressFOneIn(kavri, root.filePath("bin/Kavri"));
    ASSERT_FALSE(pid.isEmpty()) << "no main window";
    EXPECT_FALSE(windowOf(pid, "^Kavri ﾍﾙﾌﾟ$").isEmpty()) << "no help viewer";
    kavri.kill();
    kavri.waitForFinished();
}

TEST(Install, WithNoHelpFileFOneSaysSo)
{
    // A Kavri copied to a folder of its own, with no help file beside it
    // or in a data folder next to it.
    QTemporaryDir dir;
    const QString program = copyKavriInto(dir.path());
    ASSERT_FALSE(program.isEmpty());
    TempConfig config;
    QProcess kavri;
    const QString pid = pressFOneIn(kavri, program);
    ASSERT_FALSE(pid.isEmpty()) << "no main window";
    const QString message = windowOf(pid, "^Error$");
    EXPECT_FALSE(message.isEmpty()) << "no message";
    if (!message.isEmpty()) {
        xdotool({"windowactivate", "--sync", message});
        xdotool({"key", "--clearmodifiers", "Return"});
        EXPECT_TRUE(windowGone(message.toULongLong()));
    }
    EXPECT_TRUE(xdotool({"search", "--all", "--pid", pid, "--name", "^Kavri ﾍﾙﾌﾟ$"}).isEmpty());
    kavri.kill();
    kavri.waitForFinished();
}
