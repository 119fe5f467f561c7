#include "file_writing.h"
#include "file_names.h"

#include "errors.h"
#include "pictures.h"
#include "result.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Runtime {

void UniqueFd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int errorNumberOfSystemError(int systemError)
{
    switch (systemError) {
    case ENOENT:
    case ENOTDIR: return errPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return errPermissionDenied;
    case ENOSPC:
    case EDQUOT: return errDiskFull;
    }
    return errPathFileAccess;
}

QString inheritedFileName(int fd) { return QString("/proc/self/fd/%1").arg(fd); }

int descriptorOfInheritedName(const QString& name)
{
    static const QString prefix = "/proc/self/fd/";
    if (!name.startsWith(prefix))
        return -1;
    bool ok = false;
    const int fd = name.mid(prefix.size()).toInt(&ok);
    return ok && fd >= 0 ? fd : -1;
}

namespace {

// The runtime's failure for a system call's errno.
Failure systemFailure(int systemError) { return Failure::of(errorNumberOfSystemError(systemError)); }

// A hidden name of a fixed length, whatever the target's: a name of 255
// bytes can still be replaced.
QByteArray temporaryName()
{
    return ".kavri-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

// A file without a name in the folder, where the file system makes them.
UniqueFd unnamedFileIn(int folder, mode_t mode)
{
    return UniqueFd(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
}

bool unnamedFilesUnsupported(int systemError)
{
    return systemError == EOPNOTSUPP || systemError == EISDIR || systemError == EINVAL;
}

// Gives a file without a name the name, unless a file has it: EEXIST then.
int linkUnnamed(int fd, int folder, const QByteArray& name)
{
    const QByteArray self = QFile::encodeName(inheritedFileName(fd));
    return ::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The folder part and the last part of a name.
std::pair<QByteArray, QByteArray> splitName(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {".", path};
    return {slash == 0 ? QByteArray("/") : path.left(slash), path.mid(slash + 1)};
}

bool isLink(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Where the kernel's own following of links ended for an open descriptor.
QByteArray realPathOf(int fd)
{
    QByteArray real(PATH_MAX, '\0');
    const QByteArray self = QFile::encodeName(inheritedFileName(fd));
    const ssize_t size = ::readlink(self.constData(), real.data(), size_t(real.size()));
    if (size <= 0 || size >= real.size())
        return {};
    real.resize(size);
    return real;
}

// What a name stands for. Links are followed by the kernel alone, as an
// open() follows them, so one it refuses to follow (fs.protected_symlinks:
// another user's link in a sticky folder) is refused here too.
struct Target {
    QByteArray path;  // where the file is made or replaced
    bool exists = false;
    struct stat info = {};
    bool createdThroughLink = false;  // empty, made where a dangling link points
};

Result<Target> targetOf(const QByteArray& name)
{
    Target target{name};
    UniqueFd probe(::open(name.constData(), O_PATH | O_CLOEXEC));
    if (!probe) {
        if (errno != ENOENT)
            return systemFailure(errno);
        if (!isLink(name))
            return target;
        // A dangling link: the kernel makes the file it points at.
        probe.reset(::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (!probe)
            return systemFailure(errno);
        target.createdThroughLink = true;
    }
    if (::fstat(probe.get(), &target.info) != 0)
        return systemFailure(errno);
    target.exists = !target.createdThroughLink;
    if (isLink(name)) {
        target.path = realPathOf(probe.get());
        if (target.path.isEmpty())
            return Failure::of(errPathFileAccess);
    }
    return target;
}

// The callers write in large pieces: unbuffered, a second copy buys nothing.
Status writeThrough(int fd, const std::function<bool(QFileDevice&)>& write)
{
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return Failure::of(errPathFileAccess);
    errno = 0;
    if (!write(file))
        return systemFailure(errno);
    return succeeded();
}

Status writeScratchFile(const QString& path, const std::function<bool(QFileDevice&)>& write)
{
    UniqueFd file(::open(fileNameBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file)
        return systemFailure(errno);
    return writeThrough(file.get(), write);
}

Status copyAll(int from, int to, off_t size)
{
    off_t at = 0;
    if (::lseek(to, 0, SEEK_SET) != 0)
        return systemFailure(errno);
    while (at < size) {
        const ssize_t sent = ::sendfile(to, from, &at, size_t(size - at));
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return systemFailure(sent < 0 ? errno : EIO);
    }
    return succeeded();
}

// For a file the user may write in a folder that takes no new file: the
// new bytes are all made first, in memory, and the file's room for them
// is reserved before its first byte changes, so a full disk leaves it whole.
Status writeInPlace(const QByteArray& path, const std::function<bool(QFileDevice&)>& write)
{
    UniqueFd target(::open(path.constData(), O_WRONLY | O_CLOEXEC));
    if (!target)
        return systemFailure(errno);
    UniqueFd made(::memfd_create("kavri-in-place", MFD_CLOEXEC));
    if (!made)
        return Failure::of(errOutOfMemory);
    if (const Status written = writeThrough(made.get(), write); written.failed())
        return written;
    const off_t size = ::lseek(made.get(), 0, SEEK_END);
    if (size < 0)
        return systemFailure(errno);
    if (size > 0)
        if (const int refused = ::posix_fallocate(target.get(), 0, size); refused != 0)
            return systemFailure(refused);
    if (const Status copied = copyAll(made.get(), target.get(), size); copied.failed())
        return copied;
    if (::ftruncate(target.get(), size) != 0 || ::fsync(target.get()) != 0)
        return systemFailure(errno);
    return succeeded();
}

// A new file in the folder for the bytes, unnamed where it can be: the
// named one's name is given back in `named`.
UniqueFd newFileIn(int folder, mode_t mode, QByteArray& named)
{
    UniqueFd file = unnamedFileIn(folder, mode);
    if (file || !unnamedFilesUnsupported(errno))
        return file;
    for (int attempt = 0; attempt < 100; ++attempt) {
        named = temporaryName();
        file.reset(::openat(folder, named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (file || errno != EEXIST)
            break;
    }
    if (!file)
        named.clear();
    return file;
}

// Removes a named temporary file when its writing fails.
struct TemporaryName {
    int folder;
    QByteArray name;
    ~TemporaryName()
    {
        if (!name.isEmpty())
            ::unlinkat(folder, name.constData(), 0);
    }
};

Status replaceWhole(const Target& target, const std::function<bool(QFileDevice&)>& write, Writing writing)
{
    const auto [folderName, fileName] = splitName(target.path);
    UniqueFd folder(::open(folderName.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return systemFailure(errno);
    TemporaryName temporary{folder.get(), {}};
    // A replacement starts readable by its maker alone and gets the
    // replaced file's mode before it takes the name.
    const bool isPrivate = writing == Writing::Private;
    UniqueFd file = newFileIn(folder.get(), target.exists || isPrivate ? 0600 : 0666, temporary.name);
    if (!file) {
        if ((errno == EACCES || errno == EPERM) && target.exists && !isPrivate)
            return writeInPlace(target.path, write);
        return systemFailure(errno);
    }
    if (target.exists)
        ::fchmod(file.get(), target.info.st_mode & 0777);
    if (const Status written = writeThrough(file.get(), write); written.failed())
        return written;
    if (::fsync(file.get()) != 0)
        return systemFailure(errno);
    if (temporary.name.isEmpty()) {
        int linked = EEXIST;
        for (int attempt = 0; attempt < 100 && linked == EEXIST; ++attempt)
            linked = linkUnnamed(file.get(), folder.get(), temporary.name = temporaryName());
        if (linked != 0) {
            temporary.name.clear();
            return systemFailure(linked);
        }
    }
    if (::renameat(folder.get(), temporary.name.constData(), folder.get(), fileName.constData()) != 0)
        return systemFailure(errno);
    temporary.name.clear();
    return succeeded();
}

Status writeExisting(const Target& target, const QString& path,
    const std::function<bool(QFileDevice&)>& write, Writing writing)
{
    if (target.exists && !S_ISREG(target.info.st_mode))
        // A device or a pipe takes the bytes itself; it is never replaced.
        return writeScratchFile(path, write);
    if (target.exists && ::faccessat(AT_FDCWD, target.path.constData(), W_OK, AT_EACCESS) != 0)
        return systemFailure(errno);
    return replaceWhole(target, write, writing);
}

}  // namespace

Status WriteWholeFile(const QString& path, const std::function<bool(QFileDevice&)>& write, Writing writing)
{
    if (writing == Writing::Scratch)
        return writeScratchFile(path, write);
    const Result<Target> target = targetOf(fileNameBytes(path));
    if (target.failed())
        return target.failure();
    const Status written = writeExisting(*target, path, write, writing);
    if (written.failed() && target->createdThroughLink)
        ::unlink(target->path.constData());
    return written;
}

Result<std::unique_ptr<NewFileInFolder>> NewFileInFolder::make(
    int folder, std::function<QByteArray(int n)> name)
{
    std::unique_ptr<NewFileInFolder> made(new NewFileInFolder(folder, std::move(name)));
    made->file_ = unnamedFileIn(folder, 0666);
    if (made->file_)
        return made;
    if (!unnamedFilesUnsupported(errno))
        return systemFailure(errno);
    // Named at once, with O_EXCL, through the folder opened once.
    for (int n = 1; n < 10000; ++n) {
        made->name_ = made->nameFor_(n);
        made->file_.reset(
            ::openat(folder, made->name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (made->file_)
            return made;
        if (errno != EEXIST)
            break;
    }
    made->name_.clear();
    return systemFailure(errno == EEXIST ? EIO : errno);
}

NewFileInFolder::NewFileInFolder(int folder, std::function<QByteArray(int n)> name)
    : folder_(folder), nameFor_(std::move(name))
{
}

NewFileInFolder::~NewFileInFolder()
{
    if (!finished_ && !name_.isEmpty())
        ::unlinkat(folder_, name_.constData(), 0);
}

Result<QByteArray> NewFileInFolder::finish()
{
    if (::fsync(file_.get()) != 0)
        return systemFailure(errno);
    if (name_.isEmpty())
        if (const Status named = claimName(); named.failed())
            return named.failure();
    finished_ = true;
    return name_;
}

// linkat never replaces: a name that is taken gives EEXIST, and the next
// one is tried.
Status NewFileInFolder::claimName()
{
    for (int n = 1; n < 10000; ++n) {
        const QByteArray name = nameFor_(n);
        const int linked = linkUnnamed(file_.get(), folder_, name);
        if (linked == 0) {
            name_ = name;
            return succeeded();
        }
        if (linked != EEXIST)
            return systemFailure(linked);
    }
    return Failure::of(errPathFileAccess);
}

}  // namespace Runtime
