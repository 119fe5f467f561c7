// Starting the paint program: the command line as typed, its failures,
// and what the default name stands for here.
#include "app/frmMain.h"
#include "tests/support/started_kavri.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

// A program that writes its name and then each argument on a line.
QString writeRecorder(const QString& path, const QString& record)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("#!/bin/sh\n{ echo \"${0##*/}\"; for a in \"$@\"; do echo \"$a\"; done; } > '%1.tmp'\n"
                       "/bin/mv '%1.tmp' '%1'\n")
                   .arg(record)
                   .toLocal8Bit());
    file.close();
    file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
    return path;
}

QStringList waitForRecord(const QString& record)
{
    waitFor([&] { return QFile::exists(record); }, 5000);
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return {"(not started)"};
    return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Runs the command with EditerName set; returns the message shown, if any.
QString runPaint(frmMain& form, const QString& editerName, QString* title = nullptr)
{
    form.EditerName = editerName;
    ModalScript script;
    QString text;
    bool shown = false;
    script.expect([&](QDialog& dialog) {
        shown = true;
        if (title)
            *title = dialog.windowTitle();
        text = messageText(dialog);
        return int(QDialog::Accepted);
    });
    form.mnuPbrush_Click();
    return shown ? text : QString();
}

class PathSetter {
public:
    explicit PathSetter(const QString& path) : saved_(qgetenv("PATH"))
    {
        qputenv("PATH", path.toLocal8Bit());
    }
    ~PathSetter() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

class PaintProgram : public StartedKavriTest { };

}  // namespace

TEST_F(PaintProgram, StartsTheWholeCommandLineSplitAsQuoted)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("args.txt");
    const QString plain = writeRecorder(dir.filePath("bin/paint"), record);
    const QString spaced = writeRecorder(dir.filePath("my tools/paint it"), record);
    struct Case {
        QString editerName;
        QStringList recorded;
    };
    const Case cases[] = {
        {plain, {"paint"}},
        {plain + " one two", {"paint", "one", "two"}},
        {"\"" + spaced + "\" \"two words\" three", {"paint it", "two words", "three"}},
        {"paint --new", {"paint", "--new"}},  // found on PATH
        {"paint a;touch " + dir.filePath("planted"), {"paint", "a;touch", dir.filePath("planted")}},
    };
    PathSetter path(dir.filePath("bin") + ":/usr/bin:/bin");
    for (const Case& c : cases) {
        QFile::remove(record);
        EXPECT_EQ(runPaint(form, c.editerName), QString()) << c.editerName.toStdString();
        EXPECT_EQ(waitForRecord(record), c.recorded) << c.editerName.toStdString();
        EXPECT_EQ(form.EditerName, c.editerName);
    }
    // No shell ever saw the command line.
    EXPECT_FALSE(QFile::exists(dir.filePath("planted")));
}

TEST_F(PaintProgram, ANameThatCannotStartShowsThatNameAndTheFailureTitledError)
{
    QTemporaryDir dir;
    QFile notAProgram(dir.filePath("notes.txt"));
    ASSERT_TRUE(notAProgram.open(QIODevice::WriteOnly));
    notAProgram.write("just text\n");
    notAProgram.close();
    const QString names[] = {
        dir.filePath("missing/paint"),
        dir.filePath("notes.txt"),
        dir.path(),
        "no-such-paint-program-here --new",
        "",
        "   ",
    };
    for (const QString& name : names) {
        QString title;
        EXPECT_EQ(runPaint(form, name, &title), name + " の起動に失敗しました。") << name.toStdString();
        EXPECT_EQ(title, "Error");
    }
    EXPECT_EQ(runPaint(form, ""), " の起動に失敗しました。");
}

TEST_F(PaintProgram, TheDefaultNameStartsAPaintProgramFoundOnThePath)
{
    EXPECT_EQ(form.EditerName, "Pbrush.exe");
    QTemporaryDir dir;
    const QString record = dir.filePath("args.txt");
    const QString bin = dir.filePath("bin");
    PathSetter path(bin);

    // None there: the command fails with its own message.
    QDir().mkpath(bin);
    EXPECT_EQ(runPaint(form, "Pbrush.exe"), "Pbrush.exe の起動に失敗しました。");

    // The first of the list found is started, with nothing appended.
    writeRecorder(bin + "/gimp", record);
    writeRecorder(bin + "/pinta", record);
    EXPECT_EQ(runPaint(form, "Pbrush.exe"), QString());
    EXPECT_EQ(waitForRecord(record), QStringList{"pinta"});

    // A program that really has the name is the one started.
    QFile::remove(record);
    writeRecorder(bin + "/Pbrush.exe", record);
    EXPECT_EQ(runPaint(form, "Pbrush.exe"), QString());
    EXPECT_EQ(waitForRecord(record), QStringList{"Pbrush.exe"});
}
