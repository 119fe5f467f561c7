// Help > Contents: the help file beside the program, opened in the viewer
// at its contents; nothing at all when there is no such file.
#include "app/command_line.h"
#include "app/frmMain.h"
#include "runtime/help_viewer.h"
#include "tests/support/started_kavri.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

QString helpFileBesideTheProgram() { return QDir(Runtime::AppPath()).filePath("Kavri.hlp"); }

// The help file beside the program, read into a document; false when it cannot be opened.
bool readHelp(QTextDocument& document)
{
    QFile file(helpFileBesideTheProgram());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    document.setHtml(QString::fromUtf8(file.readAll()));
    return true;
}

void expectAtContents(HelpViewer* viewer)
{
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    const QUrl source = viewer->browser()->source();
    EXPECT_EQ(source.toLocalFile(), helpFileBesideTheProgram());
    EXPECT_TRUE(source.fragment().isEmpty());
    EXPECT_EQ(viewer->browser()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(viewer->browser()->toPlainText().startsWith("目次"))
        << viewer->browser()->toPlainText().left(40).toStdString();
}

QList<QAction*> commandsOf(QMenu* menu)
{
    QList<QAction*> commands;
    for (QAction* a : menu->actions()) {
        if (a->menu())
            commands << commandsOf(a->menu());
        else if (!a->isSeparator() && a->isVisible())
            commands << a;
    }
    return commands;
}

class Help : public StartedKavriTest { };

}  // namespace

TEST_F(Help, ContentsOpensTheViewerAtTheContentsPage)
{
    ASSERT_TRUE(QFile::exists(helpFileBesideTheProgram()));
    ModalScript script;  // no dialog may show
    form.mnuContents_Click();
    EXPECT_EQ(form.CommonDialog1.HelpFile, "Kavri.hlp");
    EXPECT_EQ(form.CommonDialog1.HelpCommand, 11);
    expectAtContents(HelpViewer::current());

    // Its links lead within the file; asked again, the same window goes
    // back to the contents.
    HelpViewer* viewer = HelpViewer::current();
    viewer->resize(500, 300);
    viewer->browser()->setSource(QUrl::fromLocalFile(helpFileBesideTheProgram()).resolved(QUrl("#print")));
    pump(100);
    EXPECT_GT(viewer->browser()->verticalScrollBar()->value(), 0);
    form.mnuContents_Click();
    EXPECT_EQ(HelpViewer::current(), viewer);
    expectAtContents(viewer);
}

TEST_F(Help, FOneInTheMainWindowOpensTheContents)
{
    form.activateWindow();
    ASSERT_TRUE(waitFor([&] { return form.isActiveWindow(); })) << "the main window never became active";
    ModalScript script;
    xdotool({"key", "F1"});
    ASSERT_TRUE(waitFor([] { return HelpViewer::current() && HelpViewer::current()->isVisible(); }))
        << "F1 showed no help";
    expectAtContents(HelpViewer::current());
}

TEST_F(Help, TheViewerOpensInsideTheScreenAndEscClosesIt)
{
    ModalScript script;
    form.mnuContents_Click();
    HelpViewer* viewer = HelpViewer::current();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(
        waitFor([&] { return viewer->isActiveWindow() && viewer->frameGeometry() != viewer->geometry(); }));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const Rect outer = outerRect(*viewer);
    const QRect frame(outer.Left, outer.Top, outer.width(), outer.height());
    EXPECT_TRUE(screen.contains(frame)) << frame.y() << "+" << frame.height();
    EXPECT_EQ(viewer->size(), QSize(640, 520));
    QPointer<HelpViewer> closing = viewer;
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitFor([&] { return closing.isNull(); }));
}

// Every line of the help, the command line's table too, fits the viewer
// as it opens: nothing is cut at its right edge.
TEST_F(Help, TheHelpFitsTheViewersWidth)
{
    ModalScript script;
    form.mnuContents_Click();
    HelpViewer* viewer = HelpViewer::current();
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(viewer->size(), QSize(640, 520));
    pump(100);
    QTextBrowser* browser = viewer->browser();
    EXPECT_LE(browser->document()->size().width(), browser->viewport()->width());
    EXPECT_EQ(browser->horizontalScrollBar()->maximum(), 0);
}

TEST_F(Help, TheHelpFileCoversEveryCommand)
{
    QTextDocument document;
    ASSERT_TRUE(readHelp(document));
    const QString text = document.toPlainText();
    int checked = 0;
    for (QMenu* menu : {form.mnuFile, form.mnuCapture, form.mnuOption, form.mnuHelp})
        for (QAction* command : commandsOf(menu)) {
            // "開く(&O)..." is written "開く(O)..." in the help.
            QString caption = command->text();
            caption.remove('&').remove("...");
            EXPECT_TRUE(text.contains(caption.trimmed())) << caption.toStdString();
            ++checked;
        }
    EXPECT_GE(checked, 15);
    EXPECT_TRUE(text.contains("最近使ったファイル"));
}

TEST(HelpFile, TheHelpFileTellsEveryFormatAndEveryCommandLineOption)
{
    QTextDocument document;
    ASSERT_TRUE(readHelp(document));
    // The paragraph under each heading names the formats that command takes.
    for (const char* heading : {"開く(O)...", "名前を付けて保存(A)..."}) {
        SCOPED_TRACE(heading);
        QTextBlock block = document.begin();
        while (block.isValid() &&
            !(block.blockFormat().headingLevel() > 0 && block.text().startsWith(QString::fromUtf8(heading))))
            block = block.next();
        ASSERT_TRUE(block.isValid());
        for (const char* format : {"BMP", "JPEG", "PNG"})
            EXPECT_TRUE(block.next().text().contains(format)) << format;
    }
    const QString text = document.toPlainText();
    const QRegularExpression option("--[a-z]+(=[A-Z,]+)?");
    int options = 0;
    for (auto m = option.globalMatch(CommandLine::usage()); m.hasNext(); ++options) {
        const QString named = m.next().captured(0);
        EXPECT_TRUE(text.contains(named)) << named.toStdString();
    }
    EXPECT_GE(options, 10);
}

TEST_F(Help, WithNoHelpFileContentsSaysSoAndShowsNoViewer)
{
    // A help file in the current folder is not one beside the program.
    QTemporaryDir dir;
    QFile planted(dir.filePath("Elsewhere.hlp"));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("<h1>not ours</h1>");
    planted.close();
    const QString savedCurrent = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QWidgetList before = QApplication::topLevelWidgets();
    for (const QString& name : {QString("NoSuchHelp.hlp"), QString("Elsewhere.hlp")}) {
        SCOPED_TRACE(name.toStdString());
        form.CommonDialog1.HelpFile = name;
        form.CommonDialog1.HelpCommand = 11;
        try {
            form.CommonDialog1.ShowHelp();
            ADD_FAILURE() << "no error raised";
        } catch (const Runtime::RuntimeError& e) {
            EXPECT_EQ(e.number(), Runtime::errFileNotFound);
            EXPECT_EQ(e.message(), "ﾍﾙﾌﾟﾌｧｲﾙ " + name + " が見つかりません。");
        }
        pump(100);
    }
    ModalScript script;  // no name asks for nothing: a message would fail the test
    form.CommonDialog1.HelpFile = QString();
    form.CommonDialog1.ShowHelp();
    QDir::setCurrent(savedCurrent);
    EXPECT_EQ(HelpViewer::current(), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets(), before);
    EXPECT_TRUE(script.seen.isEmpty());
}
