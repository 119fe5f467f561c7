// The common dialog's help form: the help file beside the program, shown
// in Kavri's own help viewer.
#include "common_dialog.h"

#include "help_viewer.h"
#include "program.h"

#include <QDir>
#include <QFileInfo>

namespace Runtime {

void CommonDialog::ShowHelp()
{
    if (HelpFile.isEmpty())
        return;
    // A bare name is looked for beside the program, never in the current folder.
    const QString path = QDir(AppPath()).absoluteFilePath(HelpFile);
    if (!QFileInfo(path).isFile())
        return;
    HelpViewer::showContents(path);
}

}  // namespace Runtime
