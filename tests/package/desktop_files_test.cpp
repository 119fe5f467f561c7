// What desktops read of an installed Kavri, checked with their own tools:
// the desktop entry and its actions, the software centre's metainfo, the
// manuals and bash's completion.
#include "app/command_line.h"
#include "tests/support/kavri_test.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace KavriTest;

namespace {

// Runs a bash script; its standard output and error together.
int shell(const QString& script, QByteArray* out, int timeoutMs = 30000)
{
    return runProgram("bash", {"-c", script + " 2>&1"}, out, timeoutMs);
}

// `cmake --install` into a private prefix, as a user or a package would.
class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        QByteArray out;
        ASSERT_EQ(runProgram("cmake",
                      {"--install", QString(KAVRI_BIN_DIR) + "/..", "--prefix", prefix_.path()}, &out, 60000),
            0)
            << out.toStdString();
    }
    QString file(const QString& path) const { return QDir(prefix_.path()).filePath(path); }
    QTemporaryDir prefix_;
};

// A desktop entry's groups and keys, as the desktop entry format has them
// (";" separates list items there; it starts no comment).
std::map<QString, std::map<QString, QString>> readDesktopEntry(const QString& path)
{
    std::map<QString, std::map<QString, QString>> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('[') && line.endsWith(']'))
            group = line.mid(1, line.size() - 2);
        else if (const qsizetype eq = line.indexOf('='); eq > 0 && !line.startsWith('#'))
            groups[group][line.left(eq)] = line.mid(eq + 1);
    }
    return groups;
}

// The options Kavri's usage text lists.
QStringList usageOptions()
{
    QStringList options;
    const QRegularExpression option(R"(^ +(--[a-z]+))", QRegularExpression::MultilineOption);
    for (auto m = option.globalMatch(CommandLine::usage()); m.hasNext();) {
        const QString name = m.next().captured(1);
        if (!options.contains(name))
            options << name;
    }
    return options;
}

}  // namespace

TEST_F(Installed, DesktopEntryValidatesAndItsActionsRunTheCommandLineToTheClipboard)
{
    const QString entryFile = file("share/applications/kavri.desktop");
    QByteArray verdict;
    EXPECT_EQ(runProgram("desktop-file-validate", {entryFile}, &verdict), 0);
    EXPECT_EQ(verdict, "") << verdict.toStdString();

    auto entry = readDesktopEntry(entryFile);
    auto& main = entry["Desktop Entry"];
    const QString kavri = file("bin/Kavri");
    EXPECT_EQ(main["Exec"], kavri);
    EXPECT_EQ(main["X-KDE-DBUS-Restricted-Interfaces"], "org.kde.KWin.ScreenShot2");
    const std::map<QString, QString> modes = {
        {"rectangle", "--region"}, {"window", "--window"}, {"desktop", "--desktop"}};
    EXPECT_EQ(
        main["Actions"].split(';', Qt::SkipEmptyParts), (QStringList{"rectangle", "window", "desktop"}));
    for (const auto& [action, mode] : modes) {
        SCOPED_TRACE(action.toStdString());
        auto& group = entry["Desktop Action " + action];
        EXPECT_FALSE(group["Name"].isEmpty());
        EXPECT_FALSE(group["Name[ja]"].isEmpty());
        const QStringList exec = group["Exec"].split(' ');
        ASSERT_FALSE(exec.isEmpty());
        EXPECT_EQ(exec.first(), kavri);
        // What the installed Kavri makes of the rest: that capture, to the clipboard.
        const CommandLine::Options o = CommandLine::parse(exec);
        EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_TRUE(exec.contains(mode));
        EXPECT_EQ(o.destination, CommandLine::Destination::None);
        EXPECT_TRUE(o.clipboard);
    }
}

TEST_F(Installed, MetainfoValidatesAndShowsTheReleaseJapaneseTextsAndRealScreenshots)
{
    const QString metainfo = file("share/metainfo/kavri.metainfo.xml");
    QByteArray report;
    runProgram("appstreamcli", {"validate", "--pedantic", "--no-net", "--format=yaml", metainfo}, &report);
    std::set<QString> tags;
    for (const QByteArray& line : report.split('\n'))
        if (line.trimmed().startsWith("- tag: "))
            tags.insert(QString(line.trimmed().mid(7)));
    // The id stays the desktop entry's, "kavri", which is not a reverse domain name.
    EXPECT_EQ(tags, std::set<QString>{"cid-desktopapp-is-not-rdns"}) << report.toStdString();

    QFile xml(metainfo);
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    QXmlStreamReader r(&xml);
    QStringList japanese, releases, launchables;
    QList<std::pair<QString, QSize>> screenshots;
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = r.attributes();
        if (a.value("xml:lang") == QLatin1String("ja"))
            japanese << r.name().toString();
        if (r.name() == QLatin1String("release")) {
            releases << a.value("version").toString();
        } else if (r.name() == QLatin1String("launchable")) {
            launchables << r.readElementText();
        } else if (r.name() == QLatin1String("image")) {
            const QSize size(a.value("width").toInt(), a.value("height").toInt());
            screenshots.push_back({r.readElementText(), size});
        }
    }
    ASSERT_FALSE(r.hasError()) << r.errorString().toStdString();
    EXPECT_TRUE(japanese.contains("summary") && japanese.contains("p") && japanese.contains("name"))
        << japanese.join(' ').toStdString();
    EXPECT_EQ(releases, QStringList{KAVRI_VERSION});
    EXPECT_EQ(launchables, QStringList{"kavri.desktop"});
    EXPECT_TRUE(QFileInfo::exists(file("share/applications/kavri.desktop")));
    // Each screenshot is named by a picture kept with the sources, of the size it says.
    ASSERT_GE(screenshots.size(), 2);
    for (const auto& [url, size] : screenshots) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_TRUE(url.startsWith("https://"));
        const QImage picture(
            QString(KAVRI_SOURCE_DIR) + "/resources/screenshots/" + QFileInfo(url).fileName());
        EXPECT_EQ(picture.size(), size);
    }
}

TEST_F(Installed, ManualsLintCleanAndDescribeEveryOption)
{
    const std::map<QString, QStringList> pages = {
        {"Kavri", usageOptions()}, {"morvel", {"-Q", "-G", "-C", "-?", "-H", "-V"}}};
    for (const auto& [page, options] : pages) {
        SCOPED_TRACE(page.toStdString());
        const QString gz = file("share/man/man1/" + page + ".1.gz");
        ASSERT_TRUE(QFileInfo::exists(gz));
        QByteArray out;
        EXPECT_EQ(shell(QString("mandoc -T lint -W style '%1'").arg(gz), &out), 0) << out.toStdString();
        EXPECT_EQ(out, "");
        EXPECT_EQ(shell(QString("zcat '%1' | groff -ww -z -man").arg(gz), &out), 0);
        EXPECT_EQ(out, "") << out.toStdString();
        // man finds it by name under the prefix and renders it without a warning.
        QByteArray text;
        EXPECT_EQ(
            shell(QString("MANPATH='%1' MANWIDTH=200 man --warnings %2").arg(file("share/man"), page), &text),
            0);
        EXPECT_FALSE(text.contains("warning")) << text.toStdString();
        for (const QString& option : options)
            EXPECT_TRUE(text.contains(option.toUtf8())) << option.toStdString();
        for (const char* section : {"EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"})
            EXPECT_TRUE(text.contains(section)) << section;
    }
}

TEST_F(Installed, BashCompletionOffersTheOptionsAndTheFormats)
{
    QTemporaryDir work;
    for (const char* name : {"shot.bmp", "notes.txt"})
        QFile(work.filePath(name)).open(QIODevice::WriteOnly);
    // Completes the words as bash would at the end of the line.
    auto offers = [&](const QString& program, const QStringList& words) {
        const QString script = QString(R"(
            cd '%1' && . /usr/share/bash-completion/bash_completion && . '%2'
            COMP_WORDS=(%3); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
            f=$(complete -p %4 | sed 's/.*-F \([^ ]*\) .*/\1/')
            "$f" %4 "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}" 2>/dev/null
            printf '%s\n' "${COMPREPLY[@]}")")
                                   .arg(work.path(), file("share/bash-completion/completions/" + program),
                                       "'" + words.join("' '") + "'", program);
        QByteArray out;
        EXPECT_EQ(runProgram("bash", {"-c", script}, &out), 0);
        QStringList offered = QString(out).split('\n', Qt::SkipEmptyParts);
        offered.sort();
        return offered;
    };
    QStringList options = offers("Kavri", {"Kavri", "--"});
    for (const QString& option : usageOptions())
        EXPECT_TRUE(options.contains(option) || options.contains(option + "=")) << option.toStdString();
    EXPECT_EQ(offers("Kavri", {"Kavri", "--desktop", "--f"}), QStringList{"--format="});
    EXPECT_EQ(offers("Kavri", {"Kavri", "--desktop", "--format", ""}), (QStringList{"bmp", "jpg", "png"}));
    // After a --region or --screen that stands alone, the next option.
    EXPECT_EQ(offers("Kavri", {"Kavri", "--region", "--o"}), QStringList{"--output="});
    EXPECT_EQ(offers("Kavri", {"Kavri", "--screen", "--n"}), QStringList{"--notify"});
    EXPECT_EQ(offers("Kavri", {"Kavri", "--region", ""}), (QStringList{"-", "last"}));
    EXPECT_EQ(offers("Kavri", {"Kavri", "--window", ""}), (QStringList{"pick", "pointer"}));
    EXPECT_EQ(offers("Kavri", {"Kavri", "--window", "--p"}), QStringList{"--pointer"});
    EXPECT_EQ(offers("morvel", {"morvel", "-"}), (QStringList{"-?", "-C", "-G", "-H", "-Q", "-V"}));
    EXPECT_EQ(offers("morvel", {"morvel", ""}), QStringList{"shot.bmp"});
}
