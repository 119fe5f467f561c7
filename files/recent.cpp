#include "files.h"

#include "app/frmMain.h"

namespace Module2 {
int16_t MruFirst = 0;
int16_t MruLast = 0;
void AddRecentFile(const QString&) {}
}  // namespace Module2

void frmMain::mnuFileArray_Click(int16_t) {}
