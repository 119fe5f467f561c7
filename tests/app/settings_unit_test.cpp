// The stored settings as text, read and written without the main window,
// and the delays the settings dialog takes.
#include "app/frmSetup.h"
#include "app/settings.h"

#include "runtime/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A settings store of the test's own.
class PrivateConfig {
public:
    PrivateConfig()
    {
        qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
    }
    QString storeFile() const { return dir_.path() + "/Kavri/Capture.ini"; }

private:
    QTemporaryDir dir_;
};

QSettings store(const PrivateConfig& config) { return QSettings(config.storeFile(), QSettings::IniFormat); }

}  // namespace

TEST(Settings, StoredValuesAndTheirFallbacks)
{
    struct Case {
        const char* key;
        const char* value;
        const char* expectDelay;  // what the next start puts into force
    };
    PrivateConfig config;
    {
        QSettings s = store(config);
        s.setValue("Startup/DelayTime", "700");  // wrong section: ignored
        s.setValue("Startup/Width", "6000");
        s.setValue("Startup/Height", "abc");  // not a number: default
        s.setValue("Startup/TransClipboard", "x");
        s.setValue("Startup/MRU  1", "/a.bmp");
        s.setValue("Startup/MRU  3", "/c.bmp");  // after a gap: not read
    }
    const Settings::Stored read = Settings::read("/prog");
    EXPECT_EQ(read.delayTime, 2000);
    EXPECT_EQ(read.width, 6000);
    EXPECT_EQ(read.height, 3000);
    EXPECT_EQ(read.transClipboard, 1);
    EXPECT_EQ(read.initDir, "/prog");
    EXPECT_EQ(read.recentFiles, QStringList({"/a.bmp"}));
}

TEST(Settings, UnusableDelaysTakeTheDefault)
{
    for (const char* stored : {"0", "-5", "65536", "70000", "abc", "", "1.5e9"}) {
        PrivateConfig config;
        store(config).setValue("Capture/DelayTime", stored);
        EXPECT_EQ(Settings::read("/").delayTime, 2000) << stored;
    }
    for (const char* stored : {"1", "65535", "1500"}) {
        PrivateConfig config;
        store(config).setValue("Capture/DelayTime", stored);
        EXPECT_EQ(Settings::read("/").delayTime, QString(stored).toInt()) << stored;
    }
}

TEST(Settings, OnlyWholeNumbersAreReadAsNumbers)
{
    struct Case {
        const char* stored;
        std::optional<int> number;  // none: not a number, the default is taken
    };
    const Case cases[] = {
        {"750", 750},
        {" 750 ", 750},
        {"+30", 30},
        {"-45", -45},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"2147483648", {}},
        {"nan", {}},
        {"-nan", {}},
        {"inf", {}},
        {"1.5", {}},
        {"1e3", {}},
        {"0x10", {}},
        {"12abc", {}},
        {"", {}},
        {"١٢", {}},
    };
    for (const Case& c : cases) {
        PrivateConfig config;
        {
            QSettings s = store(config);
            s.setValue("Startup/Top", c.stored);
            s.setValue("Startup/TransClipboard", c.stored);
        }
        const Settings::Stored read = Settings::read("/");
        EXPECT_EQ(read.top, c.number.value_or(0)) << c.stored;
        const bool fits16 = c.number && *c.number >= INT16_MIN && *c.number <= INT16_MAX;
        EXPECT_EQ(read.transClipboard, fits16 ? *c.number : 1) << c.stored;
    }
}

TEST(Setup, DelayTextsTakenAsTheyAreMeant)
{
    struct Case {
        const char* text;
        int ms;
    };
    const Case cases[] = {{"1", 1}, {"65535", 65535}, {" 1500 ", 1500}, {"0500", 500}, {"１５００", 1500}};
    for (const Case& c : cases)
        EXPECT_EQ(frmSetup::usableDelay(QString::fromUtf8(c.text)), c.ms) << c.text;
    // Full-width texts are held to the same limits.
    for (const char* refused : {"０", "６５５３６", "－１", "１.５", "１５００ｍｓ"})
        EXPECT_EQ(frmSetup::usableDelay(QString::fromUtf8(refused)), std::nullopt) << refused;
}

TEST(Settings, WhatIsWrittenIsReadBackAsItWas)
{
    Settings::Stored written;
    written.top = -150;
    written.left = 30;
    written.width = 9000;
    written.height = 6000;
    written.delayTime = 65535;
    written.editerName = "";
    written.initDir = "/写真/a; b=c/";
    written.transClipboard = 0;
    written.recentFiles = {"/a.bmp", "/b c.png", "/日本.jpg", "/d.gif"};
    for (const QStringList& recent : {written.recentFiles, QStringList{}}) {
        SCOPED_TRACE(recent.size());
        PrivateConfig config;
        written.recentFiles = recent;
        ASSERT_TRUE(Settings::write(written));
        const Settings::Stored read = Settings::read("/prog");
        EXPECT_EQ(read.top, written.top);
        EXPECT_EQ(read.left, written.left);
        EXPECT_EQ(read.width, written.width);
        EXPECT_EQ(read.height, written.height);
        EXPECT_EQ(read.delayTime, written.delayTime);
        EXPECT_EQ(read.editerName, written.editerName);
        EXPECT_EQ(read.initDir, written.initDir);
        EXPECT_EQ(read.transClipboard, written.transClipboard);
        EXPECT_EQ(read.recentFiles, recent);
        // An empty list leaves its end marker, not a missing key.
        EXPECT_EQ(store(config).value("Startup/MRU  1").toString(), recent.value(0, "-"));
    }
}

TEST(Settings, AStoreThatCannotBeWrittenFailsWithTheTextTheUserIsShown)
{
    PrivateConfig config;
    // A folder where the file goes: no write succeeds, whoever runs the test.
    ASSERT_TRUE(QDir().mkpath(config.storeFile()));
    const Runtime::Status written = Settings::write(Settings::Stored{});
    ASSERT_TRUE(written.failed());
    EXPECT_EQ(written.failure().message, Settings::notSavedText());
    EXPECT_EQ(written.failure().message, "設定を " + config.storeFile() + " に保存できませんでした。");
}

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

TEST(Settings, FilesOfEarlierVersionsComeBackByteForByteButForWhatChanged)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"written through QSettings, with a note and another program's keys added by hand",
            "; the user's own note\n"
            "[Capture]\n"
            "DelayTime=1500\n"
            "EditerName=gimp\n"
            "\n"
            "[Other%20program]\n"
            "Size=@Size(5 6)\n"
            "List=a, b\n"
            "\n"
            "[Startup]\n"
            "Height=3000\n"
            "InitDir=/home/u/\xe5\x86\x99\xe7\x9c\x9f/\n"
            "Left=600\n"
            "MRU%20%201=/home/u/a.bmp\n"
            "MRU%20%202=\"/home/u/b, c.png\"\n"
            "MRU%20%203=/home/u/tab\\there.jpg\n"
            "Top=900\n"
            "TransClipboard=0\n"
            "Width=4500\n"},
        {"written by the one-pass writer",
            "[Startup]\n"
            "Top=900\n"
            "Left=600\n"
            "Width=4500\n"
            "Height=3000\n"
            "InitDir=\" /home/u/lead\"\n"
            "TransClipboard=1\n"
            "MRU%20%201=-\n"
            "\n"
            "[Capture]\n"
            "DelayTime=1500\n"
            "EditerName=\"gimp; --new\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateConfig config;
        writeBytes(config.storeFile(), c.bytes);
        Settings::Stored stored = Settings::read("/prog");
        EXPECT_EQ(stored.delayTime, 1500);
        ASSERT_TRUE(Settings::write(stored));
        EXPECT_EQ(bytesOf(config.storeFile()).toStdString(), c.bytes.toStdString());

        stored.delayTime = 700;
        stored.editerName = "krita";
        ASSERT_TRUE(Settings::write(stored));
        // Only the two changed lines differ.
        QByteArray expected = c.bytes;
        const qsizetype at = expected.indexOf("EditerName=");
        expected.replace(at, expected.indexOf('\n', at) - at, "EditerName=krita");
        expected.replace("DelayTime=1500", "DelayTime=700");
        EXPECT_EQ(bytesOf(config.storeFile()).toStdString(), expected.toStdString());
    }
}

TEST(Settings, FilesQSettingsWroteComeBackByteForByte)
{
    // Earlier versions saved each key through QSettings, in this order.
    PrivateConfig config;
    {
        QSettings s = store(config);
        const char* keys[][2] = {{"Startup/Top", "-150"}, {"Startup/Left", "30"}, {"Startup/Width", "9000"},
            {"Startup/Height", "6000"}, {"Capture/DelayTime", "65535"}, {"Capture/EditerName", ""},
            {"Startup/InitDir", "/写真/a; b=c/"}, {"Startup/TransClipboard", "0"},
            {"Startup/MRU  1", "/a.bmp"}, {"Startup/MRU  2", "/b c.png"}, {"Startup/MRU  3", "/日本.jpg"},
            {"Startup/MRU  4", "@at.gif"}};
        for (const auto& [key, value] : keys)
            s.setValue(key, QString::fromUtf8(value));
    }
    const QByteArray before = bytesOf(config.storeFile());
    const Settings::Stored stored = Settings::read("/prog");
    EXPECT_EQ(stored.recentFiles, QStringList({"/a.bmp", "/b c.png", "/日本.jpg", "@at.gif"}));
    ASSERT_TRUE(Settings::write(stored));
    EXPECT_EQ(bytesOf(config.storeFile()).toStdString(), before.toStdString());
}

namespace {

// Forty long keys, so that a write takes more than one block.
QList<Runtime::Setting> roundValues(int round)
{
    QList<Runtime::Setting> values;
    for (int k = 0; k < 40; ++k)
        values.append({"Startup", QString("Key%1").arg(k), QString("/pics/%1/").arg(round).repeated(30)});
    return values;
}

// The file is one save's, whole. A kill between the new file's naming and
// its rename leaves it beside the file, hidden and whole; nothing else is
// left in the folder.
void expectOneWholeSave(const QString& file, const QByteArray& first)
{
    auto expectWhole = [&](const QString& path) {
        const QByteArray bytes = bytesOf(path);
        const QString value = Runtime::Ini::value(bytes, "Startup", "Key0").value_or("");
        const int round = value.section('/', 2, 2).toInt();
        EXPECT_EQ(bytes, Runtime::Ini::withValues(first, roundValues(round))) << path.toStdString();
    };
    expectWhole(file);
    QDir folder = QFileInfo(file).absoluteDir();
    for (const QString& name : folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (name == QFileInfo(file).fileName())
            continue;
        EXPECT_TRUE(name.startsWith(".kavri-")) << name.toStdString();
        expectWhole(folder.filePath(name));
        folder.remove(name);
    }
}

}  // namespace

TEST(Settings, AKilledOrConcurrentSaveLeavesOneWholeFile)
{
    PrivateConfig config;
    ASSERT_TRUE(Runtime::SaveSettings(Settings::kApp, roundValues(0)));
    const QByteArray first = bytesOf(config.storeFile());
    // A child saves over and over and is killed at some point of a save.
    for (int kill = 1; kill <= 400; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                (void)Runtime::SaveSettings(Settings::kApp, roundValues(kill));
        }
        usleep(useconds_t(QRandomGenerator::global()->bounded(3000)));
        ::kill(child, SIGKILL);
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        SCOPED_TRACE(kill);
        expectOneWholeSave(config.storeFile(), first);
        if (HasFailure())
            return;
    }
    // Several programs ending at once: the last to finish has the file.
    std::vector<pid_t> children;
    for (int c = 1; c <= 4; ++c) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool saved = true;
            for (int n = 0; n < 20; ++n)
                saved &= Runtime::SaveSettings(Settings::kApp, roundValues(1000 * c + n)).ok();
            _exit(saved ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every save succeeded";
    }
    expectOneWholeSave(config.storeFile(), first);
}
