#include "converter.h"
#include "files.h"

#include "runtime/errors.h"
#include "runtime/file_names.h"
#include "runtime/bmp_writer.h"
#include "runtime/file_writing.h"
#include "runtime/pictures.h"
#include "runtime/program.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <system_error>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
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

// The name morvel is handed for the target, and the folder it runs in: a
// descriptor we hand down stays as it is; any other file is named by its
// last part in its own folder, opened here, so that morvel reaches it
// wherever Kavri does (a folder deeper than PATH_MAX, or whose name is
// longer than morvel takes), and never another folder. A folder that
// cannot be opened leaves the name as given, from Kavri's own folder,
// where morvel says why it cannot open the file.
struct OutputName {
    QString name;
    Runtime::UniqueFd folder;
    int inherited = -1;
};

OutputName outputNameFor(const QString& target)
{
    OutputName output;
    output.inherited = Runtime::descriptorOfInheritedName(target);
    if (output.inherited >= 0) {
        output.name = target;
        return output;
    }
    const QByteArray path = Runtime::fileNameBytes(target);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    output.folder.reset(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (output.folder) {
        output.name = QFile::decodeName(path.mid(slash + 1));
        return output;
    }
    output.folder.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    output.name = target;
    return output;
}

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

// morvel, set going quietly from the target's folder on the picture, with
// the options and the target; waited for or not, every run starts here.
// The picture's descriptor is closed on exec for every other program Kavri
// starts; only morvel's copy stays open, and those of the target and of
// the socket it is told of stored rows on, if any.
void launchConverter(QProcess& process, const ConverterPicture& picture, const QString& program,
    const QString& target, const QStringList& options, int storedRowsFd = -1)
{
    process.setStandardInputFile(QProcess::nullDevice());
    const int fd = picture.descriptor();
    if (storedRowsFd >= 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("MORVEL_STORED_ROWS_FD", QString::number(storedRowsFd));
        process.setProcessEnvironment(environment);
    }
    const OutputName output = outputNameFor(target);
    const int folder = output.folder.get(), inherited = output.inherited;
    process.setChildProcessModifier([fd, storedRowsFd, folder, inherited] {
        fcntl(fd, F_SETFD, 0);
        if (storedRowsFd >= 0)
            fcntl(storedRowsFd, F_SETFD, 0);
        if (inherited >= 0)
            fcntl(inherited, F_SETFD, 0);
        if (folder >= 0 && fchdir(folder) != 0) {
            static const char refused[] = "Can't open output_file.\n";
            (void)!::write(STDOUT_FILENO, refused, sizeof refused - 1);
            _exit(1);
        }
    });
    // The child is made within start(): the folder may close after it.
    process.start(program, options + QStringList{picture.path(), output.name});
}

// Whether morvel can write the target, in the system's words: morvel
// itself only says "Can't open output_file.". It replaces a file it may
// write with a new one beside it, and writes into a device, a pipe or a
// descriptor handed down; where a link leads, it decides itself.
Runtime::Status outputCanBeWritten(const QString& target)
{
    if (Runtime::descriptorOfInheritedName(target) >= 0)
        return Runtime::succeeded();
    const QByteArray path = Runtime::fileNameBytes(target);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folderName = slash < 0 ? QByteArray(".")
        : slash == 0                        ? QByteArray("/")
                                            : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    const auto refused = [] { return Runtime::Failure::of(Runtime::errorNumberOfSystemError(errno)); };
    const Runtime::UniqueFd folder(::open(folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return refused();
    struct stat info = {};
    if (::fstatat(folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode))
            return Runtime::succeeded();
        if (::faccessat(folder.get(), name.constData(), W_OK, AT_EACCESS) != 0)
            return refused();
    } else if (errno != ENOENT) {
        return refused();
    }
    if (::faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
        return refused();
    return Runtime::succeeded();
}

// A failure, in the words the user is shown, when it did not start.
Runtime::Status converterStarted(QProcess& process, const Converter& converter)
{
    if (!process.waitForStarted())
        return Runtime::Failure{errConverterNotStarted, startFailureText(converter.program)};
    return Runtime::succeeded();
}

Runtime::Status startConverter(QProcess& process, const Converter& converter, const ConverterPicture& picture,
    const QString& target, const QStringList& options)
{
    launchConverter(process, picture, converter.program, target, options);
    return converterStarted(process, converter);
}

// In ConvertNow's words.
Runtime::Failure notStarted(const Converter& converter, const Runtime::Failure& failure)
{
    return {
        errConverterNotStarted, "morvel could not be started: " + converter.program + ": " + failure.message};
}

// Before what morvel said of a run that was waited for.
const QString kMorvelSaid = QStringLiteral("morvel: ");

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

// A memory file the fill writes, sealable, so that a whole picture can be
// made unchangeable.
Runtime::Result<ConverterPicture> ConverterPicture::made(const Fill& fill, bool sealed)
{
    ConverterPicture file;
    file.fd_.reset(memfd_create("kavri-save.bmp", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file.fd_)
        return Runtime::Failure{
            Runtime::errOutOfMemory, "the memory file could not be made: " + Runtime::systemReason()};
    errno = 0;
    if (const Runtime::Status filled = fill(file); filled.failed())
        return filled.failure();
    if (sealed)
        if (const Runtime::Status done = file.seal(); done.failed())
            return done.failure();
    return file;
}

Runtime::Result<ConverterPicture> ConverterPicture::of(const QImage& picture)
{
    return made(
        [&](const ConverterPicture& file) -> Runtime::Status {
            // The form runtime's writer raises what failed.
            const Runtime::Status written = Runtime::statusOf(
                [&] { Runtime::SavePicture(picture, file.path(), Runtime::Writing::Scratch); });
            if (written.failed())
                return Runtime::Failure{written.failure().number,
                    "the picture could not be written into the memory file: " + written.failure().message};
            return written;
        },
        true);
}

Runtime::Result<ConverterPicture> ConverterPicture::of(const QByteArray& bytes)
{
    return made(
        [&](const ConverterPicture& file) -> Runtime::Status {
            if (write(file.descriptor(), bytes.constData(), size_t(bytes.size())) != bytes.size())
                return Runtime::Failure{Runtime::errOutOfMemory,
                    "the picture could not be written into the memory file: " + Runtime::systemReason()};
            return Runtime::succeeded();
        },
        true);
}

Runtime::Result<ConverterPicture> ConverterPicture::withRowsToCome(const QImage& picture)
{
    return made(
        [&](const ConverterPicture& file) -> Runtime::Status {
            if (!Runtime::StartBmp(file.descriptor(), picture))
                return Runtime::Failure{Runtime::errOutOfMemory,
                    "the picture's headers could not be written into the memory file: " +
                        Runtime::systemReason()};
            return Runtime::succeeded();
        },
        false);
}

Runtime::Status ConverterPicture::storeRows(const QImage& picture, int from, int to)
{
    errno = 0;
    if (!Runtime::StoreBmpRows(fd_.get(), picture, from, to, rows_))
        return Runtime::Failure{Runtime::errOutOfMemory,
            "the picture's rows could not be stored for morvel: " + Runtime::systemReason()};
    return Runtime::succeeded();
}

// morvel inherits the descriptor under the same number and takes such a
// name as it is.
QString ConverterPicture::path() const { return Runtime::inheritedFileName(fd_.get()); }

// Written in full before morvel starts, and unchangeable from then on.
Runtime::Status ConverterPicture::seal()
{
    if (fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return Runtime::Failure{
            Runtime::errPathFileAccess, "the memory file could not be sealed: " + Runtime::systemReason()};
    return Runtime::succeeded();
}

Runtime::Status StartConverter(const Converter& converter, const ConverterPicture& picture,
    const QString& target, const QStringList& options, ConversionEnded ended)
{
    if (const Runtime::Status writable = outputCanBeWritten(target); writable.failed())
        return writable;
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
    if (const Runtime::Status writable = outputCanBeWritten(target); writable.failed())
        return writable;
    QProcess process;
    if (const Runtime::Status started = startConverter(process, converter, picture, target, options);
        started.failed())
        return notStarted(converter, started.failure());
    process.waitForFinished(-1);
    return conversionOutcome(process, kMorvelSaid);
}

// The work behind JpegWhileReading: the rows are stored on a thread of
// their own, so that the reading goes on meanwhile.
class JpegWhileReading::Work {
public:
    Work(Converter converter, QString target, QStringList options)
        : converter_(std::move(converter)), target_(std::move(target)), options_(std::move(options))
    {
    }
    ~Work()
    {
        stopStoring();
        endTelling();
        if (process_)
            process_->waitForFinished(-1);
    }

    void started(const QImage& picture);
    void arrived(int rows);
    void stopped()
    {
        stopStoring();
        endTelling();
    }
    bool isOf(const QImage& picture) const
    {
        return !picture_.isNull() && Runtime::samePixels(picture_, picture) && arrived_ == picture_.height();
    }
    Runtime::Status finish();

private:
    void storeArrivedRows();
    Runtime::Status storeRows(int to);
    void tellStored(int rows);
    void stopStoring();
    void endTelling();

    const Converter converter_;
    const QString target_;
    const QStringList options_;
    QImage picture_;
    std::optional<ConverterPicture> bmp_;
    std::unique_ptr<QProcess> process_;
    int teller_ = -1;  // our end of the socket morvel is told on
    std::optional<Runtime::Failure> failure_;  // before morvel started

    std::thread storer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int stored_ = 0;
    bool stopping_ = false;
    std::optional<Runtime::Failure> storeFailure_;
};

// morvel starts as soon as the picture exists, on its headers alone; the
// rows are read meanwhile, and whether it started is asked at the end.
void JpegWhileReading::Work::started(const QImage& picture)
{
    picture_ = picture;
    if (const Runtime::Status writable = outputCanBeWritten(target_); writable.failed()) {
        failure_ = writable.failure();
        return;
    }
    Runtime::Result<ConverterPicture> bmp = ConverterPicture::withRowsToCome(picture);
    if (bmp.failed()) {
        failure_ = bmp.failure();
        return;
    }
    bmp_.emplace(std::move(bmp).value());
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        failure_ = Runtime::Failure{Runtime::errOutOfMemory,
            "the socket morvel is told of the stored rows on could not be made: " + Runtime::systemReason()};
        return;
    }
    teller_ = ends[0];
    process_ = std::make_unique<QProcess>();
    launchConverter(*process_, *bmp_, converter_.program, target_, options_, ends[1]);
    ::close(ends[1]);
    try {
        storer_ = std::thread([this] { storeArrivedRows(); });
    } catch (const std::system_error&) {
        // No thread: each row is stored as it arrives.
    }
}

void JpegWhileReading::Work::arrived(int rows)
{
    {
        // Counted without morvel too: a failure before its start is the
        // outcome of this very picture.
        std::lock_guard lock(mutex_);
        arrived_ = rows;
    }
    if (!process_)
        return;
    if (storer_.joinable()) {
        changed_.notify_one();
        return;
    }
    if (!storeFailure_)
        if (const Runtime::Status stored = storeRows(rows); stored.failed())
            storeFailure_ = stored.failure();
}

Runtime::Status JpegWhileReading::Work::finish()
{
    if (failure_)
        return *failure_;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stored_ == arrived_ || storeFailure_; });
    }
    stopStoring();
    if (storeFailure_)
        return *storeFailure_;
    if (const Runtime::Status began = converterStarted(*process_, converter_); began.failed())
        return notStarted(converter_, began.failure());
    tellStored(stored_);
    endTelling();
    process_->waitForFinished(-1);
    return conversionOutcome(*process_, kMorvelSaid);
}

// Stores what has arrived in pieces of about a quarter MiB, telling morvel
// after each, so that it starts on the first rows early.
void JpegWhileReading::Work::storeArrivedRows()
{
    const int piece = std::max(1, int((256 << 10) / std::max<qsizetype>(1, picture_.bytesPerLine())));
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || arrived_ > stored_; });
        if (stopping_)
            return;
        const int to = std::min(arrived_, stored_ + piece);
        lock.unlock();
        const Runtime::Status stored = storeRows(to);
        lock.lock();
        if (stored.failed())
            storeFailure_ = stored.failure();
        changed_.notify_all();
        if (stored.failed())
            return;
    }
}

// Rows from the last stored up to `to`, then the count morvel is told;
// the whole picture's count waits for finish(), so that work dropped
// unfinished never ends in a file.
Runtime::Status JpegWhileReading::Work::storeRows(int to)
{
    if (const Runtime::Status stored = bmp_->storeRows(picture_, stored_, to); stored.failed())
        return stored;
    {
        std::lock_guard lock(mutex_);
        stored_ = to;
    }
    if (to < picture_.height())
        tellStored(to);
    return Runtime::succeeded();
}

void JpegWhileReading::Work::tellStored(int rows)
{
    const uint8_t count[4] = {uint8_t(rows), uint8_t(rows >> 8), uint8_t(rows >> 16), uint8_t(rows >> 24)};
    // A morvel that has ended hears nothing more; its end says why.
    (void)::send(teller_, count, sizeof count, MSG_NOSIGNAL);
}

void JpegWhileReading::Work::stopStoring()
{
    if (!storer_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    storer_.join();
}

void JpegWhileReading::Work::endTelling()
{
    if (teller_ >= 0)
        ::close(teller_);
    teller_ = -1;
}

JpegWhileReading::JpegWhileReading(Converter converter, QString target, QStringList options)
    : work_(std::make_unique<Work>(std::move(converter), std::move(target), std::move(options)))
{
}

JpegWhileReading::~JpegWhileReading() = default;
void JpegWhileReading::started(const QImage& picture) { work_->started(picture); }
void JpegWhileReading::arrived(int rows) { work_->arrived(rows); }
void JpegWhileReading::stopped() { work_->stopped(); }
bool JpegWhileReading::isOf(const QImage& picture) const { return work_->isOf(picture); }
Runtime::Status JpegWhileReading::finish() { return work_->finish(); }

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

Module2::Converter converterBesideKavri() { return {Runtime::AppPath() + "/morvel"}; }
