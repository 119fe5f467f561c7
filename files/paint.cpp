// Starting the paint program the user has configured.
#include "files.h"

#include <QStandardPaths>

namespace {

// The default names the Windows paint program; here it stands for
// whichever common paint program is installed.
const QString kDefaultPaintProgram = QStringLiteral("Pbrush.exe");
const char* const kLinuxPaintPrograms[] = {"kolourpaint", "pinta", "mtpaint", "gimp", "krita", "drawing"};

QString paintCommandLine(const QString& editerName)
{
    if (editerName.trimmed().compare(kDefaultPaintProgram, Qt::CaseInsensitive) != 0 ||
        !QStandardPaths::findExecutable(editerName.trimmed()).isEmpty())
        return editerName;
    for (const char* name : kLinuxPaintPrograms)
        if (!QStandardPaths::findExecutable(name).isEmpty())
            return QString::fromLatin1(name);
    return editerName;
}

}  // namespace

namespace Module2 {

QString PaintCommandLine(const QString& editerName) { return paintCommandLine(editerName); }

}  // namespace Module2
