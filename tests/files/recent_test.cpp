// The recent-files list in the File menu: adding, dropping the oldest,
// choosing an entry, and the list kept across runs.
#include "app/settings.h"
#include "app/file_commands.h"
#include "files/converter.h"
#include "files/files.h"
#include "files_fixtures.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>

using namespace KavriTest;
using namespace FilesTest;

namespace {

// The entries as the File menu shows them, top to bottom, between the
// paint program item and the separator above Exit.
QStringList shownEntries(frmMain& form)
{
    QStringList shown;
    const QList<QAction*> items = form.mnuFile->actions();
    const qsizetype from = items.indexOf(form.mnuPbrush), to = items.indexOf(form.mnuSep1);
    EXPECT_TRUE(from >= 0 && to > from);
    for (qsizetype i = from + 1; i < to; ++i)
        if (items[i]->isVisible())
            shown << (items[i]->isSeparator() ? QString("-") : items[i]->text());
    return shown;
}

struct Files {
    QTemporaryDir folder;
    QString path(const QString& name)
    {
        const QString p = folder.path() + "/" + name + ".bmp";
        if (!QFile::exists(p))
            writePicture(p, blockImage(10 + name.size(), 10, name[0].unicode()), "bmp");
        return p;
    }
};

// A started main window with clipboard transfer off and picture files
// made on demand.
class RecentFiles : public StartedKavriTest {
protected:
    void SetUp() override { form.TransClipboard = 0; }
    Files files;
};

}  // namespace

TEST_F(RecentFiles, TheFirstEntryShowsTheSeparatorAndTakesIndexOne)
{
    EXPECT_EQ(shownEntries(form), QStringList{});
    Module2::LoadPictureFile(files.path("A"));
    EXPECT_EQ(form.recentFiles.MruFirst, 1);
    EXPECT_EQ(form.recentFiles.MruLast, 1);
    EXPECT_EQ(shownEntries(form), (QStringList{"-", files.path("A")}));
    EXPECT_EQ(form.mnuFileArray.at(1)->text(), files.path("A"));
}

TEST_F(RecentFiles, FourAreKeptAndTheOldestGoesFirst)
{
    for (QString name : {"A", "B", "C", "D", "E"})
        Module2::LoadPictureFile(files.path(name));
    EXPECT_EQ(shownEntries(form),
        (QStringList{"-", files.path("B"), files.path("C"), files.path("D"), files.path("E")}));
    EXPECT_EQ(form.recentFiles.MruFirst, 2);
    EXPECT_EQ(form.recentFiles.MruLast, 5);
    // Exactly elements 0 and MruFirst..MruLast exist.
    std::vector<int16_t> loaded;
    for (const auto& [index, action] : form.mnuFileArray)
        loaded.push_back(index);
    EXPECT_EQ(loaded, (std::vector<int16_t>{0, 2, 3, 4, 5}));

    Module2::LoadPictureFile(files.path("A"));
    const QStringList cdea{"-", files.path("C"), files.path("D"), files.path("E"), files.path("A")};
    EXPECT_EQ(shownEntries(form), cdea);
    EXPECT_EQ(form.recentFiles.MruFirst, 3);
    EXPECT_EQ(form.recentFiles.MruLast, 6);

    // C again, from the dialog and from the menu: nothing moves.
    ModalScript script;
    script.expect(choose(files.path("C")));
    form.mnuOpen_Click();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(shownEntries(form), cdea);
    form.mnuFileArray.at(3)->trigger();
    EXPECT_EQ(shownEntries(form), cdea);
    EXPECT_EQ(form.recentFiles.MruFirst, 3);
    EXPECT_EQ(form.recentFiles.MruLast, 6);
    EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(QImage(files.path("C"))));
}

TEST_F(RecentFiles, APathDifferingOnlyInCaseIsANewEntry)
{
    Module2::LoadPictureFile(files.path("pic"));
    Module2::LoadPictureFile(files.path("PIC"));
    Module2::LoadPictureFile(files.path("pic"));
    EXPECT_EQ(shownEntries(form), (QStringList{"-", files.path("pic"), files.path("PIC")}));
    EXPECT_EQ(form.recentFiles.MruLast, 2);
}

TEST_F(RecentFiles, ChoosingAnEntryOpensItWithoutChangingCurPath)
{
    Module2::LoadPictureFile(files.path("A"));
    Module2::LoadPictureFile(files.path("B"));
    form.CurPath = "/somewhere/";
    form.mnuFileArray.at(1)->trigger();
    EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(QImage(files.path("A"))));
    EXPECT_EQ(form.Picture1->Image().copy(0, 0, 11, 10), asRgb32(QImage(files.path("A"))));
    EXPECT_EQ(form.CurPath, "/somewhere/");
}

TEST_F(RecentFiles, AnEntryWhoseFileWentShowsTheLoadersMessageAndStays)
{
    const QString gone = files.path("gone");
    Module2::LoadPictureFile(gone);
    Module2::LoadPictureFile(files.path("kept"));
    const QImage shown = form.Picture2->Picture();
    QFile::remove(gone);
    ModalScript script;
    QString title, text;
    script.expectMessage(&title, &text);
    form.mnuFileArray.at(1)->trigger();
    EXPECT_EQ(script.pending(), 0);
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "File not found");
    EXPECT_EQ(shownEntries(form), (QStringList{"-", gone, files.path("kept")}));
    EXPECT_EQ(asRgb32(form.Picture2->Picture()), asRgb32(shown));
}

TEST(RecentFilesStored, TheListComesBackInItsOrderAndIsStoredAgain)
{
    TempConfig config;
    // Stored paths are replayed without being opened: they need not exist.
    {
        QSettings store(config.storeFile(), QSettings::IniFormat);
        store.setValue("Startup/MRU  1", "/p/one.bmp");
        store.setValue("Startup/MRU  2", "/p/two.gif");
        store.setValue("Startup/MRU  3", "/p/Two.gif");
        store.setValue("Startup/MRU  4", "/p/four.jpg");
    }
    Files files;
    frmMain form{KavriTest::platformParts()};
    startForm(form);
    form.TransClipboard = 0;
    EXPECT_EQ(
        shownEntries(form), (QStringList{"-", "/p/one.bmp", "/p/two.gif", "/p/Two.gif", "/p/four.jpg"}));
    EXPECT_EQ(form.recentFiles.MruFirst, 1);
    EXPECT_EQ(form.recentFiles.MruLast, 4);
    Module2::LoadPictureFile(files.path("new"));
    form.Form_Unload();
    QSettings store(config.storeFile(), QSettings::IniFormat);
    EXPECT_EQ(store.value("Startup/MRU  1").toString(), "/p/two.gif");
    EXPECT_EQ(store.value("Startup/MRU  2").toString(), "/p/Two.gif");
    EXPECT_EQ(store.value("Startup/MRU  3").toString(), "/p/four.jpg");
    EXPECT_EQ(store.value("Startup/MRU  4").toString(), files.path("new"));
}

TEST(RecentFilesStored, AnEmptyListIsStoredAsItsEndMarker)
{
    TempConfig config;
    {
        QSettings store(config.storeFile(), QSettings::IniFormat);
        store.setValue("Startup/MRU  1", "-");
        store.setValue("Startup/MRU  2", "/p/ignored.bmp");
    }
    frmMain form{KavriTest::platformParts()};
    startForm(form);
    EXPECT_EQ(shownEntries(form), QStringList{});
    EXPECT_EQ(form.recentFiles.MruLast, 0);
    form.Form_Unload();
    QSettings store(config.storeFile(), QSettings::IniFormat);
    EXPECT_EQ(store.value("Startup/MRU  1").toString(), "-");
}
