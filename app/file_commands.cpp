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

using Runtime::RuntimeError;

void frmMain::mnuOpen_Click()
{
    try {
        Module2::PrepareFileDialog("開く",
            "ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|GIFﾌｧｲﾙ(*.gif)|*.gif|JPEGﾌｧｲﾙ(*.jpg)|*.jpg|"
            "PNGﾌｧｲﾙ(*.png)|*.png|すべてのﾌｧｲﾙ(*.*)|*.*",
            Runtime::CommonDialog::cdlOFNHideReadOnly);
        // Open never proposes a name; Save As proposes the last one.
        CommonDialog1.FileName = "";
        CommonDialog1.ShowOpen(this);

        Module2::LoadPictureFile(CommonDialog1.FileName);
        Form_Resize();
        Picture1->Refresh();
        CurPath = Module2::FolderOf(CommonDialog1.FileName, CommonDialog1.FileTitle);
    } catch (const RuntimeError& e) {
        if (e.number() != Runtime::errCancel)
            Runtime::MsgBox(e.message(), Runtime::vbExclamation, "Error");
    }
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

void LoadPictureFile(const QString& path)
{
    frmMain& form = MainForm();
    try {
        Runtime::SetMousePointer(form, Runtime::vbHourglass);
        // Read once: the clipboard gets the picture shown.
        const QImage picture = Runtime::LoadPicture(path);
        form.Picture2->setPicture(picture);
        if (form.TransClipboard == 1) {
            if (const Runtime::Status copied = form.platformParts().clipboard.setClipboardImage(picture);
                !copied)
                copied.failure().raise();
        }
        AddRecentFile(path);
        Runtime::SetMousePointer(form, Runtime::vbDefault);
    } catch (const RuntimeError& e) {
        Runtime::MsgBox(e.message(), Runtime::vbExclamation, "Error");
        Runtime::SetMousePointer(form, Runtime::vbDefault);
    }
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
    try {
        Module2::PrepareFileDialog("名前を付けて保存",
            "ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|JPEG(*.jpg)|*.jpg|PNG(*.png)|*.png",
            Runtime::CommonDialog::cdlOFNOverwritePrompt | Runtime::CommonDialog::cdlOFNHideReadOnly);
        // The name the dialog returns is the file written, and the one
        // its overwrite question asked about.
        CommonDialog1.FilterExtension = true;
        CommonDialog1.ShowSave(this);

        Runtime::SetMousePointer(*this, Runtime::vbHourglass);
        const QString& target = CommonDialog1.FileName;
        switch (PictureFile::formatOfSaveAsName(target)) {
        case PictureFile::Format::Jpeg: Module2::SaveAsJpeg(Picture2->Image(), target); break;
        case PictureFile::Format::Png: {
            const QString failure =
                PictureFile::write(Picture2->Image(), target, PictureFile::Format::Png, 0);
            if (!failure.isEmpty())
                throw RuntimeError(Runtime::errPathFileAccess, failure);
            break;
        }
        case PictureFile::Format::Bmp: Runtime::SavePicture(Picture2->Image(), target); break;
        }
        Runtime::SetMousePointer(*this, Runtime::vbDefault);
        CurPath = Module2::FolderOf(CommonDialog1.FileName, CommonDialog1.FileTitle);
    } catch (const RuntimeError& e) {
        if (e.number() == Runtime::errCancel)
            return;
        Runtime::MsgBox(e.message(), Runtime::vbExclamation, "Error");
        Runtime::SetMousePointer(*this, Runtime::vbDefault);
    }
}

void frmMain::mnuPrint_Click()
{
    try {
        Module2::PrintPicture(Picture2->Image());
        Runtime::DoEvents();
    } catch (const Runtime::RuntimeError& e) {
        Runtime::MsgBox(e.message(), Runtime::vbExclamation, "Error");
    }
}

void frmMain::mnuPrintSetup_Click()
{
    try {
        CommonDialog1.Flags = Runtime::CommonDialog::cdlPDPrintSetup;
        CommonDialog1.CancelError = true;
        CommonDialog1.ShowPrinter(this);
    } catch (const Runtime::RuntimeError& e) {
        if (e.number() != Runtime::errCancel)
            Runtime::MsgBox(e.message(), Runtime::vbExclamation, "Error");
    }
}

void frmMain::mnuPbrush_Click()
{
    try {
        Runtime::Shell(Module2::PaintCommandLine(EditerName), 1);
    } catch (const Runtime::RuntimeError&) {
        Runtime::MsgBox(EditerName + " の起動に失敗しました。", Runtime::vbExclamation, "Error");
    }
}
