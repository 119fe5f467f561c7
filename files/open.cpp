#include "files.h"

#include "app/frmMain.h"

void frmMain::mnuOpen_Click() {}

namespace Module2 {
void LoadPictureFile(const QString&) {}
}  // namespace Module2
