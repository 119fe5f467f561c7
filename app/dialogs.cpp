// Setup, About and help commands of the main window.
#include "frmMain.h"

#include "accessible.h"
#include "frmAbout.h"
#include "frmSetup.h"

#include "runtime/errors.h"
#include "runtime/modal.h"

void frmMain::mnuOptionSetup_Click()
{
    frmSetup dialog(choices());
    // A screen reader describes a dialog by the command that opened it.
    dialog.setAccessibleDescription(Accessible::commandPath(mnuOptionSetup));
    dialog.Form_Load();
    dialog.centreOnScreen();
    if (Runtime::execModal(dialog) == QDialog::Accepted)
        applyChoices(dialog.chosen());
}

void frmMain::mnuAbout_Click()
{
    frmAbout box;
    box.setAccessibleDescription(Accessible::commandPath(mnuAbout));
    box.Form_Load();
    box.centreOnScreen();
    Runtime::execModal(box);
}

void frmMain::mnuContents_Click()
{
    CommonDialog1.HelpFile = "Kavri.hlp";
    CommonDialog1.HelpCommand = Runtime::CommonDialog::cdlHelpFinder;
    try {
        CommonDialog1.ShowHelp();
    } catch (const Runtime::RuntimeError& e) {
        Runtime::MsgBox(e.message(), Runtime::vbExclamation, "Error");
    }
}
