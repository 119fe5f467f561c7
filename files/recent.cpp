#include "files.h"

#include "app/frmMain.h"

#include <QAction>

namespace Module2 {

int16_t MruFirst = 0;
int16_t MruLast = 0;

namespace {
constexpr int16_t kMaxRecentFiles = 4;
}

void AddRecentFile(const QString& path)
{
    frmMain& form = MainForm();
    form.mnuFileArray.at(0)->setVisible(true);
    const int16_t n = ++MruLast;
    for (int16_t i = MruFirst; i <= n - 1; ++i) {
        if (form.mnuFileArray.at(i)->text() == path) {
            --MruLast;
            return;
        }
    }
    QAction* entry = form.loadFileArrayElement(n);
    entry->setText(path);
    entry->setVisible(true);
    if (n > kMaxRecentFiles) {
        form.unloadFileArrayElement(MruFirst);
        ++MruFirst;
    } else {
        MruFirst = 1;
    }
}

}  // namespace Module2

void frmMain::mnuFileArray_Click(int16_t index)
{
    if (index > 0)
        Module2::LoadPictureFile(mnuFileArray.at(index)->text());
    Form_Resize();
    Picture1->Refresh();
}
