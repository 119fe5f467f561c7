#include "converter.h"
#include "files.h"

#include "runtime/errors.h"
#include "runtime/pictures.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <list>
#include <memory>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Module2 {

namespace {

struct ConverterRun {
    std::unique_ptr<QProcess> process;
    QString target;
    ConversionEnded ended;
};

// Every converter started and not yet ended.
std::list<ConverterRun>& runs()
{
    static std::list<ConverterRun> instance;
    return instance;
}

// morvel runs in its own folder: a name relative to the caller's folder
// must reach it whole, or the file lands beside the program.
QString absoluteName(const QString& name) { return QFileInfo(name).absoluteFilePath(); }

// Why the program did not start, in the words the user is shown.
QString startFailureText(const QString& program)
{
    const QFileInfo info(program);
    if (!info.exists())
        return "The specified file was not found.";
    if (info.isDir() || !info.isExecutable())
        return "The operating system denied access to the specified file.";
    return "予期せぬｴﾗｰです";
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

// morvel, started quietly from its own folder on the picture, with the
// options and the target; waited for or not, every run starts here. A
// failure, in the words the user is shown, when it did not start. The
// picture's descriptor is closed on exec for every other program Kavri
// starts; only morvel's copy stays open.
Runtime::Status startConverter(QProcess& process, const Converter& converter, const ConverterPicture& picture,
    const QString& target, const QStringList& options)
{
    process.setWorkingDirectory(QFileInfo(converter.program).absolutePath());
    process.setStandardInputFile(QProcess::nullDevice());
    const int fd = picture.descriptor();
    process.setChildProcessModifier([fd] { fcntl(fd, F_SETFD, 0); });
    process.start(converter.program, options + QStringList{picture.path(), absoluteName(target)});
    if (!process.waitForStarted())
        return Runtime::Failure{errConverterNotStarted, startFailureText(converter.program)};
    return Runtime::succeeded();
}

// How the ended run went: done when the JPEG file is complete, else what
// morvel said, after the prefix.
Runtime::Status conversionOutcome(QProcess& process, const QString& prefix)
{
    const QByteArray messages = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
        messages.contains(kSuccessLine))
        return Runtime::succeeded();
    return Runtime::Failure{Runtime::errPathFileAccess, prefix + failureDetail(process, messages)};
}

void converterEnded(std::list<ConverterRun>::iterator run)
{
    const Runtime::Status outcome = conversionOutcome(*run->process, run->target + "\n\n");
    const ConversionEnded ended = std::move(run->ended);
    // The process object may still be inside its own signal: let it go later.
    run->process.release()->deleteLater();
    runs().erase(run);
    if (ended)
        ended(outcome);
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

Runtime::Status StartConverter(const Converter& converter, const ConverterPicture& picture,
    const QString& target, const QStringList& options, ConversionEnded ended)
{
    auto process = std::make_unique<QProcess>();
    if (const Runtime::Status started = startConverter(*process, converter, picture, target, options);
        started.failed())
        return started;
    QProcess* started = process.get();
    runs().push_back({std::move(process), target, std::move(ended)});
    auto run = std::prev(runs().end());
    QObject::connect(started, &QProcess::finished, [run] { converterEnded(run); });
    return Runtime::succeeded();
}

Runtime::Status ConvertNow(const Converter& converter, const ConverterPicture& picture, const QString& target,
    const QStringList& options)
{
    QProcess process;
    if (const Runtime::Status started = startConverter(process, converter, picture, target, options);
        started.failed())
        return Runtime::Failure{errConverterNotStarted, converter.program + ": " + started.failure().message};
    process.waitForFinished(-1);
    return conversionOutcome(process, QString());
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
