// Qt's own dialogs speak the user's language; Kavri's texts stay its own.
#include "app/frmMain.h"
#include "runtime/translations.h"
#include "tests/support/started_kavri.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTranslator>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

struct FileDialogTexts {
    QString title;
    QStringList buttons;
    QStringList labels;
    QStringList filters;
};

FileDialogTexts openDialogTexts(frmMain& form)
{
    FileDialogTexts seen;
    ModalScript script;
    script.expect([&](QDialog& dialog) {
        seen.title = dialog.windowTitle();
        for (QAbstractButton* b : dialog.findChild<QDialogButtonBox*>()->buttons())
            seen.buttons << b->text();
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
            seen.labels << dialog.findChild<QLabel*>(name)->text();
        seen.filters = static_cast<QFileDialog&>(dialog).nameFilters();
        return int(QDialog::Rejected);
    });
    form.mnuOpen_Click();
    EXPECT_EQ(script.pending(), 0);
    return seen;
}

QStringList menuTexts(frmMain& form)
{
    QStringList texts;
    for (QAction* top : form.menuBar()->actions())
        for (QAction* a : top->menu()->actions())
            texts << a->text() + "\t" + a->shortcut().toString(QKeySequence::NativeText);
    return texts;
}

bool hasJapanese(const QString& text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x3040 && c.unicode() <= 0x9fff)
            return true;
    return false;
}

class QtTranslations : public LoadedKavriTest { };

}  // namespace

TEST_F(QtTranslations, TheFileDialogIsJapaneseBesideKavrisOwnTexts)
{
    const FileDialogTexts english = openDialogTexts(form);
    const QStringList menus = menuTexts(form);
    ASSERT_TRUE(english.buttons.contains("&Open")) << english.buttons.join('|').toStdString();

    QTranslator* japanese = Runtime::LoadQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_NE(japanese, nullptr) << "no Qt translation for Japanese";
    const FileDialogTexts translated = openDialogTexts(form);
    const QStringList menusAfter = menuTexts(form);
    QCoreApplication::removeTranslator(japanese);
    delete japanese;

    ASSERT_EQ(translated.buttons.size(), 2);
    for (const QString& text : translated.buttons + translated.labels)
        EXPECT_TRUE(hasJapanese(text)) << text.toStdString();
    EXPECT_EQ(translated.title, "開く");
    EXPECT_EQ(translated.filters, english.filters);
    EXPECT_EQ(menusAfter, menus);
}
