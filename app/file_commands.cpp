// The File menu of the main window: open, save, print, the paint program
// and the recent files.
#include "file_commands.h"

#include "frmMain.h"

#include "files/files.h"
#include "runtime/errors.h"
#include "runtime/events.h"
#include "runtime/modal.h"
#include "runtime/pictures.h"
#include "runtime/program.h"

#include <QAction>

namespace {

void showError(const Runtime::Failure& failure)
{
    Runtime::MsgBox(failure.message, Runtime::vbExclamation, "Error");
}

}  // namespace

void frmMain::mnuOpen_Click()
{
    Module2::PrepareFileDialog("開く",
        "ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|GIFﾌｧｲﾙ(*.gif)|*.gif|JPEGﾌｧｲﾙ(*.jpg)|*.jpg|"
        "PNGﾌｧｲﾙ(*.png)|*.png|すべてのﾌｧｲﾙ(*.*)|*.*",
        Runtime::CommonDialog::cdlOFNHideReadOnly);
    // Open never proposes a name; Save As proposes the last one.
    CommonDialog1.FileName = "";
    const Runtime::Result<QString> chosen = CommonDialog1.askOpen(this);
    if (chosen.failed())
        showError(chosen.failure());
    if (!chosen)
        return;
    Module2::LoadPictureFile(*chosen);
    Form_Resize();
    Picture1->Refresh();
    CurPath = Module2::FolderOf(CommonDialog1.FileName, CommonDialog1.FileTitle);
}

namespace Module2 {

void PrepareFileDialog(const QString& title, const QString& filter, int flags)
{
    frmMain& form = MainForm();
    form.CommonDialog1.DialogTitle = title;
    form.CommonDialog1.InitDir = form.CurPath;
    form.CommonDialog1.Filter = filter;
    form.CommonDialog1.Flags = flags;
    form.CommonDialog1.CancelError = true;
    form.CommonDialog1.FilterExtension = false;
}

namespace {

// The picture file in the main picture, on the clipboard when the user
// asked for that, and among the recent files.
Runtime::Status showPictureFile(frmMain& form, const QString& path)
{
    // Read once: the clipboard gets the picture shown. The form runtime's
    // reader raises what failed.
    QImage picture;
    if (const Runtime::Status read = Runtime::statusOf([&] { picture = Runtime::LoadPicture(path); });
        read.failed())
        return read;
    form.Picture2->setPicture(picture);
    if (form.TransClipboard == 1)
        if (const Runtime::Status copied = form.platformParts().clipboard.setClipboardImage(picture); !copied)
            return copied;
    AddRecentFile(path);
    return Runtime::succeeded();
}

}  // namespace

void LoadPictureFile(const QString& path)
{
    frmMain& form = MainForm();
    Runtime::SetMousePointer(form, Runtime::vbHourglass);
    if (const Runtime::Status shown = showPictureFile(form, path); shown.failed())
        showError(shown.failure());
    Runtime::SetMousePointer(form, Runtime::vbDefault);
}

void AddRecentFile(const QString& path)
{
    frmMain& form = MainForm();
    form.recentFiles.add(path);
    form.showRecentFiles();
}

}  // namespace Module2

void frmMain::mnuFileArray_Click(int16_t index)
{
    if (index > 0)
        Module2::LoadPictureFile(recentFiles.path(index));
    Form_Resize();
    Picture1->Refresh();
}

void frmMain::mnuSaveAs_Click()
{
    Module2::PrepareFileDialog("名前を付けて保存", "ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|JPEG(*.jpg)|*.jpg|PNG(*.png)|*.png",
        Runtime::CommonDialog::cdlOFNOverwritePrompt | Runtime::CommonDialog::cdlOFNHideReadOnly);
    // The name the dialog returns is the file written, and the one its
    // overwrite question asked about.
    CommonDialog1.FilterExtension = true;
    const Runtime::Result<QString> chosen = CommonDialog1.askSave(this);
    if (chosen.failed())
        showError(chosen.failure());
    if (!chosen)
        return;

    const QString& target = *chosen;
    const std::optional<PictureFile::Format> format = PictureFile::formatOfSaveAsName(target);
    if (!format) {
        Runtime::MsgBox(PictureFile::notWrittenFormatText(target), Runtime::vbExclamation, "Error");
        return;
    }
    Runtime::SetMousePointer(*this, Runtime::vbHourglass);
    const Runtime::Status saved =
        PictureFile::write(Picture2->Image(), target, *format, {converter, {}, Module2::ReportConversion});
    // A converter that did not start is told under its own title, and the
    // save counts as made; anything else leaves the folder as it was.
    const bool notStarted = saved.failed() && saved.failure().number == Module2::errConverterNotStarted;
    if (saved.failed())
        Runtime::MsgBox(saved.failure().message, Runtime::vbExclamation, notStarted ? "ｴﾗｰ" : "Error");
    Runtime::SetMousePointer(*this, Runtime::vbDefault);
    if (saved.ok() || notStarted)
        CurPath = Module2::FolderOf(CommonDialog1.FileName, CommonDialog1.FileTitle);
}

void frmMain::mnuPrint_Click()
{
    if (const Runtime::Status printed = Module2::PrintPicture(Picture2->Image()); printed.failed())
        showError(printed.failure());
    else
        Runtime::DoEvents();
}

void frmMain::mnuPrintSetup_Click()
{
    CommonDialog1.Flags = Runtime::CommonDialog::cdlPDPrintSetup;
    CommonDialog1.CancelError = true;
    if (const Runtime::Result<QString> chosen = CommonDialog1.askPrinter(this); chosen.failed())
        showError(chosen.failure());
}

void frmMain::mnuPbrush_Click()
{
    try {
        Runtime::Shell(Module2::PaintCommandLine(EditerName), 1);
    } catch (const Runtime::RuntimeError&) {
        Runtime::MsgBox(EditerName + " の起動に失敗しました。", Runtime::vbExclamation, "Error");
    }
}

namespace Module2 {

void ReportConversion(const Runtime::Status& ended)
{
    if (ended.failed())
        showError(ended.failure());
}

}  // namespace Module2
