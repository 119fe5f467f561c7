#include "program.h"

#include "errors.h"
#include "version.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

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

void Kill(const QString& path)
{
    if (!QFileInfo::exists(path))
        raise(errFileNotFound);
    if (!QFile::remove(path))
        raise(errPermissionDenied);
}

QString AppPath() { return QCoreApplication::applicationDirPath(); }
int AppMajor() { return KAVRI_VERSION_MAJOR; }
int AppMinor() { return KAVRI_VERSION_MINOR; }
int AppRevision() { return KAVRI_VERSION_PATCH; }

}  // namespace Runtime
