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
    const QMessageBox::Icon icon = style == vbExclamation ? QMessageBox::Warning
        : style == vbInformation                          ? QMessageBox::Information
                                                          : QMessageBox::NoIcon;
    QMessageBox box(icon, title, prompt, QMessageBox::Ok);
    return execModal(box);
}

}  // namespace Runtime
