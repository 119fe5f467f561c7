#include "modal.h"

#include <QDialog>
#include <QMessageBox>

namespace Runtime {

namespace {
ModalAnswerer& answerer()
{
    static ModalAnswerer instance;
    return instance;
}
}  // namespace

void setModalAnswerer(ModalAnswerer a) { answerer() = std::move(a); }

int execModal(QDialog& dialog)
{
    if (answerer())
        return answerer()(dialog);
    return dialog.exec();
}

int MsgBox(const QString& prompt, int style, const QString& title)
{
    QMessageBox box(style == vbExclamation ? QMessageBox::Warning : QMessageBox::NoIcon, title,
                    prompt, QMessageBox::Ok);
    return execModal(box);
}

}  // namespace Runtime
