// The settings dialog: layout and keys, filling from and writing to the
// running program, the Browse dialog, refused delays.
#include "app/frmMain.h"
#include "capture/session.h"
#include "app/frmSetup.h"
#include "capture/frmDesktop.h"
#include "app/file_commands.h"
#include "files/converter.h"
#include "files/files.h"
#include "tests/support/started_kavri.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

frmSetup& asSetup(QDialog& dialog)
{
    auto* setup = dynamic_cast<frmSetup*>(&dialog);
    EXPECT_NE(setup, nullptr) << "expected the setup dialog, got " << dialog.windowTitle().toStdString();
    return *setup;
}

// A key pressed on the real keyboard, as X delivers it.
void press(const QString& keys)
{
    xdotool({"key", keys});
    pump(150);
}

// Runs the setup command; the answer sees the dialog filled and unshown.
void runSetup(frmMain& form, std::function<int(frmSetup&)> answer)
{
    ModalScript script;
    script.expect([&](QDialog& dialog) { return answer(asSetup(dialog)); });
    form.mnuOptionSetup_Click();
    EXPECT_EQ(script.pending(), 0);
}

struct Values {
    QString editerName;
    int delay;
    int16_t transClipboard;
    bool operator==(const Values&) const = default;
};

Values current(frmMain& form) { return {form.EditerName, form.delayTime, form.TransClipboard}; }

Values shown(frmSetup& setup)
{
    return {setup.txtEditName->text(), setup.txtDelayTime->text().toInt(),
        int16_t(setup.chkClip->isChecked() ? 1 : 0)};
}

void PrintTo(const Values& v, std::ostream* os)
{
    *os << v.editerName.toStdString() << " / " << v.delay << " / " << v.transClipboard;
}

// The names a file dialog's list shows for its folder, sorted.
QStringList listedNames(QFileDialog& dialog)
{
    QStringList names;
    auto* list = dialog.findChild<QAbstractItemView*>("listView");
    if (!list || !list->model())
        return names;
    const QModelIndex root = list->rootIndex();
    for (int row = 0; row < list->model()->rowCount(root); ++row)
        names << list->model()->index(row, 0, root).data().toString();
    names.sort();
    return names;
}

QRect twips(int l, int t, int w, int h) { return QRect(l / 15, t / 15, w / 15, h / 15); }

class Setup : public StartedKavriTest { };

}  // namespace

TEST_F(Setup, FirstStartShowsTheDefaultsInALaidOutDialog)
{
    runSetup(form, [&](frmSetup& setup) {
        EXPECT_EQ(setup.windowTitle(), "設定");
        EXPECT_EQ(setup.txtEditName->text(), "Pbrush.exe");
        EXPECT_EQ(setup.txtDelayTime->text(), "2000");
        EXPECT_TRUE(setup.chkClip->isChecked());
        EXPECT_FALSE(setup.isModal() && setup.parentWidget());
        EXPECT_EQ(setup.parentWidget(), nullptr);
        EXPECT_EQ(setup.size(), QSize(423, 242));

        struct Expected {
            QWidget* control;
            QWidget* container;
            QString caption;
            QRect where;
        };
        const Expected table[] = {
            {setup.Frame1, &setup, "画像編集ｿﾌﾄの指定", twips(120, 180, 6075, 1155)},
            {setup.Label1[0], setup.Frame1, "ﾌｧｲﾙ名(&E)", twips(240, 300, 1635, 255)},
            {setup.txtEditName, setup.Frame1, "", twips(240, 540, 4695, 330)},
            {setup.cmdRef, setup.Frame1, "参照 ...", twips(5040, 540, 855, 315)},
            {setup.Frame2, &setup, "ｷｬﾌﾟﾁｬ設定", twips(120, 1500, 6075, 795)},
            {setup.Label2, setup.Frame2, "ﾃﾞｨﾚｲﾀｲﾑ(&T)", twips(240, 360, 1395, 255)},
            {setup.txtDelayTime, setup.Frame2, "", twips(1380, 300, 975, 315)},
            {setup.Label3, setup.Frame2, "(ms)", twips(2460, 360, 375, 195)},
            {setup.chkClip, &setup, "読込んだ画像をｸﾘｯﾌﾟボードに転送(&C)", twips(180, 2460, 4215, 435)},
            {setup.cmdOk, &setup, "OK", twips(3660, 3120, 1215, 315)},
            {setup.cmdCancel, &setup, "ｷｬﾝｾﾙ", twips(4980, 3120, 1215, 315)},
        };
        for (const Expected& e : table) {
            SCOPED_TRACE(e.control->objectName().toStdString() + e.caption.toStdString());
            EXPECT_EQ(e.control->parentWidget(), e.container);
            EXPECT_EQ(e.control->geometry(), e.where);
            QString caption;
            if (auto* l = qobject_cast<QLabel*>(e.control))
                caption = l->text();
            if (auto* b = qobject_cast<QAbstractButton*>(e.control))
                caption = b->text();
            if (auto* g = qobject_cast<QGroupBox*>(e.control))
                caption = g->title();
            EXPECT_EQ(caption, e.caption);
        }

        // Shown: centred on the screen, focus in the file name.
        showActive(setup);
        EXPECT_EQ(QApplication::focusWidget(), setup.txtEditName);
        const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
        EXPECT_LE((setup.frameGeometry().center() - screenCentre).manhattanLength(), 2)
            << setup.frameGeometry().x() << "," << setup.frameGeometry().y();
        EXPECT_EQ(setup.size(), QSize(423, 242));
        return int(QDialog::Rejected);
    });
}

TEST_F(Setup, TabOrderAccessKeysEnterAndEscAsCancel)
{
    runSetup(form, [&](frmSetup& setup) {
        showActive(setup);
        const QWidget* cycle[] = {setup.txtEditName, setup.cmdRef, setup.txtDelayTime, setup.cmdOk,
            setup.cmdCancel, setup.chkClip, setup.txtEditName};
        for (const QWidget* expected : cycle) {
            EXPECT_EQ(QApplication::focusWidget(), expected);
            press("Tab");
        }
        press("alt+t");
        EXPECT_EQ(QApplication::focusWidget(), setup.txtDelayTime);
        press("alt+e");
        EXPECT_EQ(QApplication::focusWidget(), setup.txtEditName);
        press("alt+c");
        pump(300);  // the button's click animation
        EXPECT_FALSE(setup.chkClip->isChecked());

        // Enter chooses OK.
        setup.txtDelayTime->setText("3000");
        press("Return");
        EXPECT_FALSE(setup.isVisible());
        return setup.result();
    });
    EXPECT_EQ(current(form), (Values{"Pbrush.exe", 3000, 0}));
    // Esc chooses Cancel: nothing typed is kept.
    runSetup(form, [&](frmSetup& setup) {
        showActive(setup);
        setup.txtDelayTime->setText("4000");
        setup.txtEditName->setText("other");
        press("Escape");
        EXPECT_FALSE(setup.isVisible());
        EXPECT_EQ(setup.result(), QDialog::Rejected);
        return setup.result();
    });
    EXPECT_EQ(current(form), (Values{"Pbrush.exe", 3000, 0}));
}

TEST_F(Setup, BrowseOffersProgramsAndCancelKeepsTheText)
{
    QTemporaryDir dir;
    const QString spaced = dir.filePath("my paint/paint it");
    QDir().mkpath(QFileInfo(spaced).absolutePath());
    const QString plain = dir.filePath("paint");
    for (const QString& program : {spaced, plain}) {
        QFile(program).open(QIODevice::WriteOnly);
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    QFile(dir.filePath("tool.exe")).open(QIODevice::WriteOnly);

    ModalScript script;
    script.expect([&](QDialog& dialog) {
        frmSetup& setup = asSetup(dialog);
        setup.txtEditName->setText("typed by hand");
        setup.cmdRef->click();
        EXPECT_EQ(setup.txtEditName->text(), "typed by hand");
        EXPECT_EQ(setup.CommonDialog1.Flags, 0x81004);
        setup.cmdRef->click();
        EXPECT_EQ(setup.txtEditName->text(), QDir::toNativeSeparators(plain));
        setup.cmdRef->click();
        // Quoted, so that it stays one word of the command line.
        EXPECT_EQ(setup.txtEditName->text(), "\"" + QDir::toNativeSeparators(spaced) + "\"");
        return int(QDialog::Rejected);
    });
    script.expect([&](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        EXPECT_NE(files, nullptr);
        if (!files)
            return int(QDialog::Rejected);
        EXPECT_EQ(files->windowTitle(), "画像編集ｿﾌﾄの指定");
        // Qt shows each entry with its patterns; "*.*" means every file here.
        const QStringList filters = files->nameFilters();
        EXPECT_EQ(filters.size(), 2);
        EXPECT_TRUE(filters.value(0).startsWith("実行ﾌｧｲﾙ(*.exe) (")) << filters.value(0).toStdString();
        EXPECT_TRUE(filters.value(1).startsWith("すべてのﾌｧｲﾙ (*.*) (")) << filters.value(1).toStdString();
        EXPECT_TRUE(files->selectedNameFilter().startsWith("実行ﾌｧｲﾙ(*.exe)"))
            << files->selectedNameFilter().toStdString();
        EXPECT_EQ(files->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptOpen);
        // The first entry lists the folders and the files one may run,
        // whatever their names; the second lists every file.
        files->setDirectory(dir.path());
        files->show();
        EXPECT_TRUE(waitFor([&] { return listedNames(*files).size() >= 2; }));
        pump(200);
        EXPECT_EQ(listedNames(*files), (QStringList{"my paint", "paint"}));
        files->selectNameFilter(filters.value(1));
        EXPECT_TRUE(waitFor([&] { return listedNames(*files).size() == 4; }));
        EXPECT_EQ(listedNames(*files), (QStringList{"my paint", "notes.txt", "paint", "tool.exe"}));
        return int(QDialog::Rejected);
    });
    for (const QString& chosen : {plain, spaced})
        script.expect([chosen](QDialog& dialog) {
            auto& files = static_cast<QFileDialog&>(dialog);
            files.setDirectory(QFileInfo(chosen).absolutePath());
            files.selectFile(chosen);
            return int(QDialog::Accepted);
        });
    form.mnuOptionSetup_Click();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(script.seen.size(), 4);  // no message anywhere
    EXPECT_EQ(form.EditerName, "Pbrush.exe");
}

TEST_F(Setup, CancelAndTheCloseButtonWriteNothing)
{
    const Values before = current(form);
    struct Way {
        const char* name;
        std::function<void(frmSetup&)> leave;
    };
    const Way ways[] = {
        {"Cancel", [](frmSetup& s) { s.cmdCancel->click(); }},
        {"close button", [](frmSetup& s) { s.close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        runSetup(form, [&](frmSetup& setup) {
            EXPECT_EQ(shown(setup), before);
            showActive(setup);
            setup.txtEditName->setText("gimp");
            setup.txtDelayTime->setText("1234");
            setup.chkClip->setChecked(false);
            way.leave(setup);
            EXPECT_FALSE(setup.isVisible());
            return setup.result();
        });
        EXPECT_EQ(current(form), before);
    }
    // Reopened, the old values show again.
    runSetup(form, [&](frmSetup& setup) {
        EXPECT_EQ(shown(setup), before);
        return int(QDialog::Rejected);
    });
}

TEST_F(Setup, OkWritesTheThreeValuesIntoTheRunningProgramAndTheyAreSavedAtExit)
{
    runSetup(form, [&](frmSetup& setup) {
        setup.txtEditName->setText("  kolourpaint --new  ");
        setup.txtDelayTime->setText("1500");
        setup.chkClip->setChecked(false);
        setup.cmdOk->click();
        return setup.result();
    });
    EXPECT_EQ(current(form), (Values{"  kolourpaint --new  ", 1500, 0}));
    EXPECT_FALSE(QFile::exists(config.storeFile()));  // written only at exit

    // Reopened, the dialog shows what OK wrote; an empty name is taken too.
    runSetup(form, [&](frmSetup& setup) {
        EXPECT_EQ(shown(setup), (Values{"  kolourpaint --new  ", 1500, 0}));
        setup.txtEditName->clear();
        setup.chkClip->setChecked(true);
        setup.cmdOk->click();
        return setup.result();
    });
    EXPECT_EQ(current(form), (Values{"", 1500, 1}));

    form.Form_Unload();
    QSettings store(config.storeFile(), QSettings::IniFormat);
    EXPECT_EQ(store.value("Capture/DelayTime").toString(), "1500");
    EXPECT_EQ(store.value("Capture/EditerName").toString(), "");
    EXPECT_EQ(store.value("Startup/TransClipboard").toString(), "1");
}

TEST_F(Setup, TheNextDelayedCaptureWaitsTheIntervalSetThere)
{
    runSetup(form, [&](frmSetup& setup) {
        setup.txtDelayTime->setText("1500");
        setup.cmdOk->click();
        return setup.result();
    });
    ASSERT_EQ(form.delayTime, 1500);
    // A capture of the whole screen replaces the grey start-up buffer.
    PictureWindow marker(patternImage(200, 150, 3), QPoint(400, 300));
    pump(300);
    const QImage before = form.Picture2->Image();
    QElapsedTimer waited;
    waited.start();
    form.mnuDelayDesktop_Click();
    const bool captured = waitFor([&] { return form.Picture2->Image() != before; }, 6000);
    ASSERT_TRUE(captured) << "no delayed capture came";
    EXPECT_GE(waited.elapsed(), 1400);
}

TEST_F(Setup, RefusedDelayTextsKeepTheDialogOpenAndWriteNothing)
{
    const Values before = current(form);
    const char* refused[] = {"", "  ", "abc", "1.5", "1500ms", "-1", "+1500", "0", "65536",
        "99999999999999999999", "1e3", "15 00", "0x10"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        ModalScript script;
        QString title, message;
        script.expect([&](QDialog& dialog) {
            frmSetup& setup = asSetup(dialog);
            showActive(setup);
            setup.txtEditName->setText("gimp");
            setup.chkClip->setChecked(false);
            setup.txtDelayTime->setText(QString::fromUtf8(text));
            setup.cmdOk->click();
            EXPECT_TRUE(setup.isVisible());
            EXPECT_EQ(QApplication::focusWidget(), setup.txtDelayTime);
            setup.cmdCancel->click();
            return setup.result();
        });
        script.expectMessage(&title, &message);
        form.mnuOptionSetup_Click();
        EXPECT_EQ(script.pending(), 0);
        EXPECT_EQ(title, "Error");
        EXPECT_TRUE(message.contains("1 から 65535")) << message.toStdString();
        EXPECT_EQ(current(form), before);
    }
}

TEST_F(Setup, UntickingStopsOpenedPicturesGoingToTheClipboard)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("opened.bmp");
    ASSERT_TRUE(patternImage(40, 30, 7).save(file, "BMP"));

    runSetup(form, [&](frmSetup& setup) {
        setup.chkClip->setChecked(false);
        setup.cmdOk->click();
        return setup.result();
    });
    ASSERT_EQ(form.TransClipboard, 0);
    setClipboardText("kept");
    Module2::LoadPictureFile(file);
    pump(200);
    EXPECT_EQ(form.Picture2->Image().size(), QSize(40, 30));
    EXPECT_EQ(clipboardData("UTF8_STRING"), "kept");
    EXPECT_FALSE(clipboardTargets().contains("image/png"));

    // Ticked again, the next picture opened goes there.
    runSetup(form, [&](frmSetup& setup) {
        setup.chkClip->setChecked(true);
        setup.cmdOk->click();
        return setup.result();
    });
    Module2::LoadPictureFile(file);
    EXPECT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }));
}
