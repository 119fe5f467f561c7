#include "program.h"

#include "errors.h"
#include "version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace Runtime {

void Shell(const QString& commandLine, int /*windowStyle*/)
{
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        raise(errInvalidArgument);
    const QString program = words.takeFirst();
    if (!QProcess::startDetached(program, words))
        raise(errFileNotFound);
}

QString AppPath() { return QCoreApplication::applicationDirPath(); }

QString PicturesFolder()
{
    // The desktop's user folders (user-dirs.dirs, as xdg-user-dir reads them).
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures + "/";
    return QDir::homePath() + "/";
}
int AppMajor() { return KAVRI_VERSION_MAJOR; }
int AppMinor() { return KAVRI_VERSION_MINOR; }
int AppRevision() { return KAVRI_VERSION_PATCH; }
QString ConverterVersion() { return MORVEL_VERSION; }

}  // namespace Runtime
