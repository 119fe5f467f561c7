// The common dialog's help form: the help file beside the program or in
// its installed data folder, shown in Kavri's own help viewer.
#include "common_dialog.h"

#include "errors.h"
#include "help_viewer.h"
#include "program.h"

#include <QDir>
#include <QFileInfo>

namespace Runtime {

void CommonDialog::ShowHelp()
{
    if (HelpFile.isEmpty())
        return;
    // A bare name is looked for beside the program, then where an install
    // puts the program's data, never in the current folder.
    const QDir program(AppPath());
    for (const QString& path :
        {program.absoluteFilePath(HelpFile), program.absoluteFilePath("../share/kavri/" + HelpFile)}) {
        if (QFileInfo(path).isFile()) {
            HelpViewer::showContents(QDir::cleanPath(path));
            return;
        }
    }
    // Silence would look like a key that does nothing.
    throw RuntimeError(errFileNotFound, QString("ﾍﾙﾌﾟﾌｧｲﾙ %1 が見つかりません。").arg(HelpFile));
}

}  // namespace Runtime
