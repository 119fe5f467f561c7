#include "converter.h"
#include "files.h"

#include "runtime/errors.h"
#include "runtime/modal.h"
#include "runtime/pictures.h"
#include "runtime/program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <list>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Module2 {

namespace {

struct ConverterRun {
    std::unique_ptr<QProcess> process;
    QString target;
};

// Every converter started and not yet ended.
std::list<ConverterRun>& runs()
{
    static std::list<ConverterRun> instance;
    return instance;
}

QString converterProgram() { return Runtime::AppPath() + "/morvel"; }

// morvel runs in the program's folder: a name relative to the caller's
// folder must reach it whole, or the file lands beside the program.
QString absoluteName(const QString& name) { return QFileInfo(name).absoluteFilePath(); }

int startFailureCode(const QString& program)
{
    const QFileInfo info(program);
    if (!info.exists())
        return 2;
    if (info.isDir() || !info.isExecutable())
        return 5;
    return 0;
}

// morvel's closing line when the JPEG file is complete. A name it finds too
// long ends the run with status 0 but without this line, and without a file.
const QByteArray kSuccessLine = "Compression : Success.";

// What morvel said about its failure: its error stream, or else the last
// line of its messages (it reports files it cannot open there).
QString failureDetail(QProcess& process, const QByteArray& messages)
{
    QString detail = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (detail.isEmpty()) {
        const QStringList lines =
            QString::fromLocal8Bit(messages).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            detail = lines.last().trimmed();
    }
    if (process.exitStatus() == QProcess::CrashExit)
        detail = (detail + "\n" + process.errorString()).trimmed();
    return detail;
}

// morvel, started quietly from the program's folder on the picture; false
// when it did not start. The picture's descriptor is closed on exec for
// every other program Kavri starts; only morvel's copy stays open.
bool startConverter(QProcess& process, const ConverterPicture& picture, const QStringList& arguments)
{
    process.setWorkingDirectory(Runtime::AppPath());
    process.setStandardInputFile(QProcess::nullDevice());
    const int fd = picture.descriptor();
    process.setChildProcessModifier([fd] { fcntl(fd, F_SETFD, 0); });
    process.start(converterProgram(), arguments);
    return process.waitForStarted();
}

bool convertedWhole(const QProcess& process, const QByteArray& messages)
{
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
        messages.contains(kSuccessLine);
}

void converterEnded(std::list<ConverterRun>::iterator run)
{
    QProcess& process = *run->process;
    const QByteArray messages = process.readAllStandardOutput();
    const bool failed = !convertedWhole(process, messages);
    const QString message = failed ? run->target + "\n\n" + failureDetail(process, messages) : QString();
    // The process object may still be inside its own signal: let it go later.
    run->process.release()->deleteLater();
    runs().erase(run);
    if (failed)
        Runtime::MsgBox(message, Runtime::vbExclamation, "Error");
}

}  // namespace

ConverterPicture::ConverterPicture(const QImage& picture)
{
    fd_ = memfd_create("kavri-save.bmp", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0)
        Runtime::raise(Runtime::errOutOfMemory);
    Runtime::SavePicture(picture, path(), Runtime::Writing::Scratch);
    seal();
}

ConverterPicture::ConverterPicture(const QByteArray& bytes)
{
    fd_ = memfd_create("kavri-save.bmp", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0 || write(fd_, bytes.constData(), size_t(bytes.size())) != bytes.size())
        Runtime::raise(Runtime::errOutOfMemory);
    seal();
}

ConverterPicture::~ConverterPicture()
{
    if (fd_ >= 0)
        close(fd_);
}

// morvel inherits the descriptor under the same number and takes such a
// name as it is.
QString ConverterPicture::path() const { return QString("/proc/self/fd/%1").arg(fd_); }

// Written in full before morvel starts, and unchangeable from then on.
void ConverterPicture::seal()
{
    if (fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        Runtime::raise(Runtime::errPathFileAccess);
}

int StartConverter(const ConverterPicture& picture, const QString& target)
{
    auto process = std::make_unique<QProcess>();
    if (!startConverter(*process, picture, {picture.path(), absoluteName(target)}))
        return startFailureCode(converterProgram());
    QProcess* started = process.get();
    runs().push_back({std::move(process), target});
    auto run = std::prev(runs().end());
    QObject::connect(started, &QProcess::finished, [run] { converterEnded(run); });
    return kStarted;
}

QString StartFailureText(int code)
{
    // The codes startFailureCode gives: no such file, or one that cannot run.
    static const std::map<int, QString> table = {
        {2, "The specified file was not found."},
        {5, "The operating system denied access to the specified file."},
    };
    const auto it = table.find(code);
    return it != table.end() ? it->second : QString("予期せぬｴﾗｰです");
}

QString ConvertNow(const ConverterPicture& picture, const QString& target, const QStringList& options)
{
    QProcess process;
    if (!startConverter(process, picture, options + QStringList{picture.path(), absoluteName(target)})) {
        const QString program = converterProgram();
        return program + ": " + StartFailureText(startFailureCode(program));
    }
    process.waitForFinished(-1);
    const QByteArray messages = process.readAllStandardOutput();
    return convertedWhole(process, messages) ? QString() : failureDetail(process, messages);
}

int RunningConverters() { return int(runs().size()); }

void WaitForConverters()
{
    // A converter still reading its picture is let finish, so no save is lost.
    while (!runs().empty()) {
        ConverterRun& run = runs().front();
        if (run.process->waitForFinished(30000))
            continue;  // its end removed it from the list
        // Hung: leave it running on its own, unobserved.
        QObject::disconnect(run.process.get(), nullptr, nullptr, nullptr);
        run.process.release();
        runs().pop_front();
    }
}

}  // namespace Module2
