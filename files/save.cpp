#include "files.h"

#include "app/frmMain.h"

void frmMain::mnuSaveAs_Click() {}

namespace Module2 {
void SaveAsJpeg(const QString&) {}
void RemoveConverterFiles() {}
}  // namespace Module2
