#include "app/frmMain.h"

void frmMain::mnuPrint_Click() {}
void frmMain::mnuPrintSetup_Click() {}
