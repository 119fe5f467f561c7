#include "app/frmMain.h"

void frmMain::mnuPbrush_Click() {}
