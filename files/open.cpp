#include "files.h"

#include "app/frmMain.h"

using Runtime::RuntimeError;

void frmMain::mnuOpen_Click()
{
    try {
        Module2::PrepareFileDialog("開く",
                                   "ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|GIFﾌｧｲﾙ(*.gif)|*.gif|JPEGﾌｧｲﾙ(*.jpg)|*.jpg|"
                                   "すべてのﾌｧｲﾙ(*.*)|*.*",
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
}

QString FolderOf(const QString& fileName, const QString& fileTitle)
{
    return fileName.left(fileName.size() - fileTitle.size());
}

void LoadPictureFile(const QString& path)
{
    frmMain& form = MainForm();
    try {
        Runtime::SetMousePointer(form, Runtime::vbHourglass);
        form.Picture2->setPicture(Runtime::LoadPicture(path));
        if (form.TransClipboard == 1) {
            if (!winsys().setClipboardImage(Runtime::LoadPicture(path)))
                Runtime::raise(Runtime::errClipboard);
        }
        AddRecentFile(path);
        Runtime::SetMousePointer(form, Runtime::vbDefault);
    } catch (const RuntimeError& e) {
        Runtime::MsgBox(e.message(), Runtime::vbExclamation, "Error");
        Runtime::SetMousePointer(form, Runtime::vbDefault);
    }
}

}  // namespace Module2
