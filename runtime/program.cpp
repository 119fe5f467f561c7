#include "program.h"

#include "errors.h"
#include "version.h"

#include <QCoreApplication>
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

QString AppPath() { return QCoreApplication::applicationDirPath(); }
int AppMajor() { return KAVRI_VERSION_MAJOR; }
int AppMinor() { return KAVRI_VERSION_MINOR; }
int AppRevision() { return KAVRI_VERSION_PATCH; }
QString ConverterVersion() { return MORVEL_VERSION; }

}  // namespace Runtime
