// The Debian package as a user gets it: built by CPack, lint clean, with
// its library dependencies computed; installed with apt-get, the installed
// Kavri captures the real screen and finds its help; purged, nothing of it
// is left.
#include "tests/support/kavri_test.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using namespace KavriTest;

namespace {

int shell(const QString& script, QByteArray* out, int timeoutMs = 60000)
{
    return runProgram("bash", {"-c", script + " 2>&1"}, out, timeoutMs);
}

// The package built from this build folder into a folder of its own.
QString buildPackage(const QTemporaryDir& into)
{
    QByteArray out;
    const QString config = QString(KAVRI_BIN_DIR) + "/../CPackConfig.cmake";
    if (runProgram("cpack", {"--config", config, "-G", "DEB", "-B", into.path()}, &out, 120000) != 0) {
        ADD_FAILURE() << out.toStdString();
        return QString();
    }
    const QStringList debs = QDir(into.path()).entryList({"kavri_*.deb"}, QDir::Files);
    return debs.size() == 1 ? into.filePath(debs.first()) : QString();
}

QString field(const QString& deb, const QString& name)
{
    QByteArray out;
    runProgram("dpkg-deb", {"-f", deb, name}, &out);
    return QString(out).trimmed();
}

bool installed(const QString& package)
{
    QByteArray status;
    runProgram("dpkg-query", {"-W", "-f", "${Status}", package}, &status);
    return status == "install ok installed";
}

// apt-get waits for dpkg's lock, which others on the machine may hold.
int aptGet(const QStringList& args, QByteArray* out, const QString& in = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QProcess apt;
    env.insert("DEBIAN_FRONTEND", "noninteractive");
    apt.setProcessEnvironment(env);
    apt.setProcessChannelMode(QProcess::MergedChannels);
    if (!in.isEmpty())
        apt.setWorkingDirectory(in);
    apt.start("apt-get", QStringList{"-o", "DPkg::Lock::Timeout=120", "-y", "-q"} + args);
    apt.waitForFinished(240000);
    *out = apt.readAll();
    return apt.exitStatus() == QProcess::NormalExit ? apt.exitCode() : -1;
}

// Other worktrees' suites on this machine install the same package.
class MachineLock {
public:
    MachineLock() : fd_(::open("/run/lock/kavri-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~MachineLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_;
};

// Packages are made from plain builds; one with the sanitizers' run-time
// libraries in it is nothing a user gets.
class Package : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (KAVRI_SANITIZED)
            GTEST_SKIP() << "a sanitizer build is not packaged";
    }
};

}  // namespace

TEST_F(Package, IsLintCleanWithComputedDependenciesAndEverythingInPlace)
{
    QTemporaryDir dir;
    const QString deb = buildPackage(dir);
    ASSERT_FALSE(deb.isEmpty());
    EXPECT_EQ(QFileInfo(deb).fileName(), QString("kavri_%1_amd64.deb").arg(KAVRI_VERSION));
    QByteArray lint;
    EXPECT_EQ(shell(QString("lintian --fail-on error '%1'").arg(deb), &lint, 120000), 0)
        << lint.toStdString();
    EXPECT_FALSE(lint.contains("E: ")) << lint.toStdString();
    // Nothing in it needs ldconfig or any other maintainer script.
    EXPECT_FALSE(lint.contains("maintscript-calls-ldconfig")) << lint.toStdString();
    const QString control = dir.filePath("control");
    ASSERT_EQ(runProgram("dpkg-deb", {"-e", deb, control}), 0);
    EXPECT_EQ(QDir(control).entryList(QDir::Files), QStringList({"control", "md5sums"}));
    // The licence is MIT, in Debian's copyright file (as Expat) and the metainfo.
    const QString root = dir.filePath("root");
    ASSERT_EQ(runProgram("dpkg-deb", {"-x", deb, root}), 0);
    QFile copyright(root + "/usr/share/doc/kavri/copyright"),
        metainfo(root + "/usr/share/metainfo/kavri.metainfo.xml");
    ASSERT_TRUE(copyright.open(QIODevice::ReadOnly) && metainfo.open(QIODevice::ReadOnly));
    const QByteArray copyrightText = copyright.readAll();
    EXPECT_TRUE(copyrightText.contains(
        "Files: *\nCopyright: 2026 The Kavri developers <kavri@example.org>\nLicense: Expat\n"))
        << copyrightText.toStdString();
    EXPECT_TRUE(copyrightText.contains("Permission is hereby granted, free of charge"));
    EXPECT_TRUE(metainfo.readAll().contains("<project_license>MIT</project_license>"));

    const QString depends = field(deb, "Depends");
    for (const char* library : {"libqt6widgets6", "libqt6gui6", "libjpeg62-turbo", "libxcb1", "libc6"})
        EXPECT_TRUE(depends.contains(library)) << library << " missing from " << depends.toStdString();
    EXPECT_TRUE(depends.contains("wl-clipboard") && depends.contains("qt6-qpa-plugins"))
        << depends.toStdString();
    EXPECT_TRUE(field(deb, "Recommends").contains("xdg-desktop-portal"));

    QByteArray contents;
    ASSERT_EQ(runProgram("dpkg-deb", {"-c", deb}, &contents), 0);
    for (const char* path :
        {"./usr/bin/Kavri", "./usr/bin/morvel", "./usr/share/kavri/Kavri.hlp",
            "./usr/share/applications/kavri.desktop", "./usr/share/metainfo/kavri.metainfo.xml",
            "./usr/share/man/man1/Kavri.1.gz", "./usr/share/man/man1/morvel.1.gz",
            "./usr/share/bash-completion/completions/Kavri", "./usr/share/bash-completion/completions/morvel",
            "./usr/share/icons/hicolor/256x256/apps/kavri.png",
            "./usr/share/icons/hicolor/scalable/apps/kavri.svg", "./usr/share/doc/kavri/copyright",
            "./usr/share/doc/kavri/changelog.gz"})
        EXPECT_TRUE(contents.contains(QByteArray(path) + "\n")) << path;
}

TEST_F(Package, InstalledKavriCapturesFindsItsHelpAndIsPurgedWithoutTrace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "installing a package needs root; this suite runs as uid " << geteuid();
    MachineLock lock;
    if (installed("kavri"))
        GTEST_SKIP() << "kavri is installed on this machine already; it is not ours to purge";
    QTemporaryDir dir;
    const QString deb = buildPackage(dir);
    ASSERT_FALSE(deb.isEmpty());
    QByteArray out;
    // Recommends stay out: the test changes the machine by this package only.
    ASSERT_EQ(
        aptGet({"install", "--no-install-recommends", "./" + QFileInfo(deb).fileName()}, &out, dir.path()), 0)
        << out.toStdString();
    QByteArray listed;
    runProgram("dpkg", {"-L", "kavri"}, &listed);
    const QStringList files = QString(listed).split('\n', Qt::SkipEmptyParts);
    struct Purge {
        ~Purge()
        {
            QByteArray out;
            aptGet({"purge", "kavri"}, &out);
        }
    } purgeAtTheEnd;

    {
        const QImage pattern = rgb(patternImage(240, 160, 41));
        PictureWindow shown(pattern, QPoint(300, 260), false);
        const QPoint at = shown.clientOrigin();
        const QString file = dir.filePath("shot.png");
        TempConfig config;
        EXPECT_EQ(
            runProgram("/usr/bin/Kavri",
                {QString("--region=%1,%2,240,160").arg(at.x()).arg(at.y()), "--output=" + file}, &out, 20000),
            0);
        EXPECT_EQ(differingPixels(QImage(file), pattern), 0);
        QByteArray manual;
        runProgram("man", {"-w", "Kavri"}, &manual);
        EXPECT_EQ(manual.trimmed(), "/usr/share/man/man1/Kavri.1.gz");
        // The menu entry written at install time names the installed program.
        QFile entry("/usr/share/applications/kavri.desktop");
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        EXPECT_TRUE(text.contains("\nExec=/usr/bin/Kavri\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("\nExec=/usr/bin/Kavri --region --clipboard --notify\n"));
    }
    {
        // The installed window opens its help from /usr/share/kavri with F1.
        TempConfig config;
        QProcess kavri;
        kavri.start("/usr/bin/Kavri", {});
        ASSERT_TRUE(kavri.waitForStarted());
        const quint64 main = windowTitled("Kavri");
        EXPECT_NE(main, 0u);
        pump(500);
        xdotool({"windowactivate", "--sync", QString::number(main)});
        xdotool({"key", "--clearmodifiers", "F1"});
        EXPECT_NE(windowTitled("Kavri ﾍﾙﾌﾟ"), 0u) << "no help viewer";
        kavri.kill();
        kavri.waitForFinished();
    }

    ASSERT_EQ(aptGet({"purge", "kavri"}, &out), 0) << out.toStdString();
    EXPECT_FALSE(installed("kavri"));
    QByteArray status;
    runProgram("dpkg-query", {"-W", "-f", "${db:Status-Abbrev}", "kavri"}, &status);
    EXPECT_FALSE(status.startsWith("rc")) << "its configuration stays behind";
    ASSERT_GT(files.size(), 10);
    for (const QString& path : files) {
        if (!QFileInfo(path).isDir()) {
            EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
        }
    }
    for (const char* folder : {"/usr/share/kavri", "/usr/share/doc/kavri"})
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder;
}
