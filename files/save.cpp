#include "converter.h"
#include "files.h"

#include "app/frmMain.h"

#include <QFile>

using Runtime::RuntimeError;

void frmMain::mnuSaveAs_Click()
{
    try {
        Module2::PrepareFileDialog("名前を付けて保存", "ﾋﾞｯﾄﾏｯﾌﾟ(*.bmp)|*.bmp|JPEG(*.jpg)|*.jpg",
                                   Runtime::CommonDialog::cdlOFNOverwritePrompt |
                                       Runtime::CommonDialog::cdlOFNHideReadOnly);
        CommonDialog1.ShowSave(this);

        Runtime::SetMousePointer(*this, Runtime::vbHourglass);
        const QString& target = CommonDialog1.FileName;
        if (target.right(3).toUpper() == "JPG")
            Module2::SaveAsJpeg(target);
        else
            Runtime::SavePicture(Picture2->Image(), target);
        Runtime::SetMousePointer(*this, Runtime::vbDefault);
        CurPath = Module2::FolderOf(CommonDialog1.FileName, CommonDialog1.FileTitle);
    } catch (const RuntimeError& e) {
        if (e.number() == Runtime::errCancel)
            return;
        Runtime::MsgBox(e.message(), Runtime::vbExclamation, "Error");
        Runtime::SetMousePointer(*this, Runtime::vbDefault);
    }
}

namespace Module2 {

void SaveAsJpeg(const QString& target)
{
    const QString bmp = NewConverterFile();
    try {
        Runtime::SavePicture(MainForm().Picture2->Image(), bmp);
    } catch (const RuntimeError&) {
        QFile::remove(bmp);
        throw;
    }
    const int started = StartConverter(bmp, target);
    if (started != kStarted) {
        QFile::remove(bmp);
        Runtime::MsgBox(StartFailureText(started), Runtime::vbExclamation, "ｴﾗｰ");
    }
}

}  // namespace Module2
