// The menu tree and the toolbar, as tables.
#include "app/frmMain.h"
#include "capture/capture.h"
#include "tests/support/started_kavri.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

struct Row {
    QString caption;  // "-" for a separator, ">" prefix for a submenu
    QString shortcut;
};

QList<Row> rowsOf(QMenu* menu)
{
    QList<Row> rows;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            if (a->isVisible())
                rows.append(Row{"-", ""});
            continue;
        }
        rows.append(Row{a->menu() ? ">" + a->text() : a->text(), a->shortcut().toString()});
        if (a->menu())
            for (const Row& r : rowsOf(a->menu()))
                rows.append(Row{"  " + r.caption, r.shortcut});
    }
    return rows;
}

class Menus : public LoadedKavriTest { };

}  // namespace

TEST_F(Menus, TreeInDisplayOrderWithCaptionsAndShortcuts)
{
    const QList<QPair<QString, QList<Row>>> expected = {
        {"ﾌｧｲﾙ(&F)",
            {{"開く(&O)...", "Ctrl+O"}, {"名前を付けて保存(&A)...", "Ctrl+A"}, {"-", ""},
                {"ﾌﾟﾘﾝﾀの設定 (&U)...", ""}, {"印刷 (&P)", ""}, {"-", ""}, {"ﾍﾟｲﾝﾄｿﾌﾄの起動(&P)...", ""},
                {"-", ""}, {"終了(&X)", ""}}},
        {"ｷｬﾌﾟﾁｬ(&C)",
            {{"矩形(&R)", "Ctrl+R"}, {"ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(&W)", "Ctrl+W"}, {"ﾃﾞｽｸﾄｯﾌﾟ(&D)", "Ctrl+T"},
                {">ﾃﾞｨﾚｲｷｬﾌﾟﾁｬ(&T)", ""}, {"  ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(&A)", "Ctrl+V"}, {"  ﾃﾞｽｸﾄｯﾌﾟ(&D)", "Ctrl+D"},
                {"-", ""}, {"ｸﾘｱ(&C)", "Del"}}},
        {"ｵﾌﾟｼｮﾝ(&O)", {{"ﾏｳｽ画像ｷｬﾌﾟﾁｬ(&M)", ""}, {"-", ""}, {"設定(&S)...", ""}}},
        {"ﾍﾙﾌﾟ(&H)", {{"目次(&C)", "F1"}, {"-", ""}, {"ﾊﾞｰｼﾞｮﾝ情報(&A)...", ""}}},
    };
    const QList<QAction*> top = form.menuBar()->actions();
    ASSERT_EQ(top.size(), expected.size());
    for (int m = 0; m < top.size(); ++m) {
        EXPECT_EQ(top[m]->text(), expected[m].first);
        const QList<Row> rows = rowsOf(top[m]->menu());
        ASSERT_EQ(rows.size(), expected[m].second.size()) << expected[m].first.toStdString();
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].caption, expected[m].second[i].caption) << m << "/" << i;
            EXPECT_EQ(rows[i].shortcut, expected[m].second[i].shortcut) << m << "/" << i;
        }
    }
    // The hidden separator of the recent files sits above the last separator.
    const QList<QAction*> file = form.mnuFile->actions();
    const qsizetype at = file.indexOf(form.mnuFileArray.at(0));
    EXPECT_EQ(file.at(at - 1), form.mnuPbrush);
    EXPECT_EQ(file.at(at + 1), form.mnuSep1);
    for (QAction* a : file)
        if (!a->isSeparator()) {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        }
}

TEST_F(Menus, ToolbarButtonsKeysTooltipsAndStyles)
{
    struct Button {
        const char* key;
        const char* tooltip;
        bool check;
    };
    const Button expected[13] = {
        {nullptr, nullptr, false},
        {"Open", "開く", false},
        {"Save", "保存", false},
        {"Print", "印刷", false},
        {nullptr, nullptr, false},
        {"Rect", "矩形", false},
        {"Window", "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ", false},
        {"DeskTop", "ﾃﾞｽｸﾄｯﾌﾟ", false},
        {"Delay", "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳのﾃﾞｨﾚｲｷｬﾌﾟﾁｬ", false},
        {nullptr, nullptr, false},
        {"Pbrush", "画像編集ｿﾌﾄの起動", false},
        {nullptr, nullptr, false},
        {"Mouse", "ﾏｳｽ画像ｷｬﾌﾟﾁｬ", true},
    };
    ASSERT_EQ(form.buttonCount(), 13);
    for (int i = 1; i <= 13; ++i) {
        QAction* b = form.Buttons(i);
        const Button& e = expected[i - 1];
        if (!e.key) {
            EXPECT_TRUE(b->isSeparator()) << i;
            continue;
        }
        EXPECT_EQ(b->data().toString(), e.key) << i;
        EXPECT_EQ(b->toolTip(), QString::fromUtf8(e.tooltip)) << i;
        EXPECT_EQ(b->isCheckable(), e.check) << i;
        EXPECT_TRUE(b->text().isEmpty()) << i;
        EXPECT_EQ(b->icon().pixmap(16, 16).size(), QSize(16, 16)) << i;
        auto* button = qobject_cast<QToolButton*>(form.Toolbar1->widgetForAction(b));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->size(), QSize(24, 22)) << i;
    }
    EXPECT_FALSE(form.Buttons(13)->isChecked());
}

TEST_F(Menus, OptionsCheckMarkFollowsTheFlagWhenTheMenuOpens)
{
    form.showPlaced();
    auto openOptions = [&] {
        form.mnuOption->popup(form.mapToGlobal(QPoint(100, 0)));
        pump(50);
        const bool checked = form.mnuOptionMouseCapt->isChecked();
        form.mnuOption->hide();
        return checked;
    };
    EXPECT_FALSE(openOptions());
    form.MouseCapt = -1;
    // Nothing but opening the menu updates the mark.
    EXPECT_FALSE(form.mnuOptionMouseCapt->isChecked());
    EXPECT_TRUE(openOptions());
    form.MouseCapt = 0;
    EXPECT_FALSE(openOptions());
}

TEST_F(Menus, TheSharedAccessKeyPMovesBetweenItsTwoFileItemsAndEnterRunsTheOneHighlighted)
{
    form.showPlaced();
    form.EditerName = "/nonexistent/kavri-paint";
    xdotool({"windowactivate", "--sync", QString::number(form.winId())});
    ASSERT_TRUE(waitFor([&] { return form.isActiveWindow(); }));
    xdotool({"key", "--clearmodifiers", "alt+f"});
    ASSERT_TRUE(waitFor([&] { return form.mnuFile->isVisible(); }));
    ModalScript script;
    QString message;
    // P only moves the highlight; nothing runs until Enter.
    for (QAction* expected : {form.mnuPrint, form.mnuPbrush, form.mnuPrint, form.mnuPbrush}) {
        xdotool({"key", "p"});
        pump(150);
        EXPECT_TRUE(form.mnuFile->isVisible());
        EXPECT_EQ(form.mnuFile->activeAction(), expected) << expected->text().toStdString();
    }
    EXPECT_TRUE(script.seen.isEmpty());
    // The paint program's failure message tells which item ran.
    script.expectMessage(nullptr, &message);
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitFor([&] { return script.pending() == 0; }));
    EXPECT_EQ(message, "/nonexistent/kavri-paint の起動に失敗しました。");
}
