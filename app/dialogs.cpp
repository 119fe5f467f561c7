// Setup, About and help commands of the main window.
#include "frmMain.h"

void frmMain::mnuOptionSetup_Click() {}
void frmMain::mnuAbout_Click() {}
void frmMain::mnuContents_Click() {}

namespace Runtime {
void CommonDialog::ShowPrinter(QWidget*) {}
void CommonDialog::ShowHelp() {}
}  // namespace Runtime
