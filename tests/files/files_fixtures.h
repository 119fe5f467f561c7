#pragma once
// Helpers shared by the tests of opening, saving and the recent files:
// picture files written by the tests, answers for the file dialogs.

#include "app/frmMain.h"
#include "tests/support/started_kavri.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QImageWriter>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <cstdlib>

namespace FilesTest {

// The converter's temporary pictures go to the user's runtime folder, which
// every other Kavri of this user shares: each test gets one of its own.
class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder() : saved_(qgetenv("XDG_RUNTIME_DIR"))
    {
        QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", folder_.path().toLocal8Bit());
    }
    ~PrivateRuntimeFolder() { qputenv("XDG_RUNTIME_DIR", saved_); }
    QString path() const { return folder_.path(); }

private:
    QByteArray saved_;
    QTemporaryDir folder_;
};

// A started main window beside a folder for the files a test opens or saves.
class StartedKavriWithFolder : public ::testing::Test {
protected:
    StartedKavriWithFolder() { KavriTest::startForm(form); }
    KavriTest::TempConfig config;
    QTemporaryDir folder;
    frmMain form{KavriTest::platformParts()};
};

// The same with a runtime folder of the test's own, for saving through the
// converter.
class StartedKavriSaving : public ::testing::Test {
protected:
    StartedKavriSaving() { KavriTest::startForm(form); }
    KavriTest::TempConfig config;
    PrivateRuntimeFolder runtime;
    QTemporaryDir folder;
    frmMain form{KavriTest::platformParts()};
};

// Writes a picture file; GIF through ImageMagick, since Qt reads GIF only.
inline QString writePicture(const QString& path, const QImage& picture, const char* format)
{
    if (QByteArray(format) == "gif") {
        const QString bmp = path + ".src.bmp";
        EXPECT_TRUE(picture.save(bmp, "BMP"));
        EXPECT_EQ(KavriTest::runProgram("convert", {bmp, path}), 0);
        QFile::remove(bmp);
    } else {
        QImageWriter writer(path, format);
        EXPECT_TRUE(writer.write(picture)) << writer.errorString().toStdString();
    }
    return path;
}

// A picture with few colours and soft edges: GIF keeps it exactly and
// JPEG keeps it closely.
inline QImage blockImage(int width, int height, int seed = 0)
{
    QImage image(width, height, QImage::Format_RGB32);
    const QRgb colours[] = {qRgb(200, 40, 40), qRgb(40, 160, 60), qRgb(30, 60, 200), qRgb(230, 220, 90)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, colours[((x / 16) + (y / 16) + seed) % 4]);
    return image;
}

// Mean difference per channel between two pictures of the same size.
inline double meanDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 1e9;
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

inline QImage asRgb32(const QImage& image) { return image.convertToFormat(QImage::Format_RGB32); }

inline QFileDialog& fileDialog(QDialog& dialog)
{
    auto* d = qobject_cast<QFileDialog*>(&dialog);
    EXPECT_NE(d, nullptr) << "not a file dialog: " << dialog.windowTitle().toStdString();
    return *d;
}

// The name the dialog proposes in its name field.
inline QString proposedName(QFileDialog& dialog)
{
    auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
    return edit ? edit->text() : QString("<no name field>");
}

// What a file dialog looked like when it came up.
struct DialogSeen {
    QString title;
    QString directory;
    QString proposed;
    QStringList filters;
    QString selectedFilter;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    bool confirmsOverwrite = false;
    QString defaultSuffix;
};

// Chooses a path as a user would: the name typed, then OK. With a filter
// index, that entry is selected first.
inline KavriTest::ModalScript::Answer choose(
    const QString& path, DialogSeen* seen = nullptr, int filterIndex = -1)
{
    return [=](QDialog& dialog) {
        QFileDialog& d = fileDialog(dialog);
        if (seen) {
            seen->title = d.windowTitle();
            seen->directory = d.directory().absolutePath();
            seen->proposed = proposedName(d);
            seen->filters = d.nameFilters();
            seen->selectedFilter = d.selectedNameFilter();
            seen->mode = d.fileMode();
            seen->confirmsOverwrite = !d.testOption(QFileDialog::DontConfirmOverwrite);
            seen->defaultSuffix = d.defaultSuffix();
        }
        if (filterIndex >= 0)
            d.selectNameFilter(d.nameFilters().at(filterIndex));
        d.selectFile(path);
        // The whole path in the name field, as a user types it.
        auto* edit = d.findChild<QLineEdit*>("fileNameEdit");
        EXPECT_NE(edit, nullptr);
        if (edit)
            edit->setText(path);
        static_cast<QDialog&>(d).accept();  // the dialog's own accept, overwrite question included
        return d.result();
    };
}

inline KavriTest::ModalScript::Answer cancel()
{
    return [](QDialog& dialog) {
        fileDialog(dialog);
        return int(QDialog::Rejected);
    };
}

// Answers the message box the file dialog raises itself (its overwrite
// question), recording its text.
inline void answerNestedBox(QMessageBox::StandardButton button, QString* text)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, button, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        *text = box->text();
        poll->stop();
        poll->deleteLater();
        box->button(button)->click();
    });
    poll->start(20);
}

inline bool startsWith(const QString& path, const QByteArray& magic)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(magic.size()) == magic;
}

}  // namespace FilesTest
