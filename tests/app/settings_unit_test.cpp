// The stored settings as text, read and written without the main window,
// and the delays the settings dialog takes.
#include "app/frmSetup.h"
#include "app/settings.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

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
