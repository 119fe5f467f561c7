#include "destination.h"

#include "files/converter.h"
#include "files/files.h"
#include "runtime/errors.h"
#include "runtime/file_names.h"
#include "runtime/file_writing.h"
#include "runtime/pictures.h"
#include "runtime/png_encoder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CommandLine {

namespace {

using PictureFile::Format;
using Runtime::Failure;
using Runtime::Result;
using Runtime::Status;

// morvel beside Kavri at the quality asked, waited for.
PictureFile::Jpeg jpegAt(int quality) { return {converterBesideKavri(), {QString("-Q%1").arg(quality)}, {}}; }

Status writeFile(const QImage& picture, const QString& path, Format format, int quality,
    Runtime::Writing writing = Runtime::Writing::Whole)
{
    return PictureFile::write(picture, path, format, jpegAt(quality), writing);
}

// The failure, its text after the name of what was being written.
Failure about(const QString& what, const Failure& failure)
{
    return {failure.number, QString("%1: %2").arg(what, failure.message)};
}

// A JPEG begun on each picture as it is read, kept only when the capture
// hands back those very pixels; when something was drawn on them or
// another picture came instead, it is dropped and the file made afresh.
class JpegOverlap {
public:
    JpegOverlap(QString target, int quality) : target_(std::move(target)), quality_(quality) { }

    Runtime::RowsArrival* begin()
    {
        work_.reset();
        const PictureFile::Jpeg jpeg = jpegAt(quality_);
        work_ = std::make_unique<Module2::JpegWhileReading>(jpeg.converter, target_, jpeg.options);
        return work_.get();
    }
    Status make(const QImage& picture)
    {
        if (work_ && work_->isOf(picture))
            return work_->finish();
        work_.reset();
        return writeFile(picture, target_, Format::Jpeg, quality_);
    }

private:
    const QString target_;
    const int quality_;
    std::unique_ptr<Module2::JpegWhileReading> work_;
};

// Where a picture is made before it is handed on; nothing of it stays
// when the run ends early.
class MemoryFile {
public:
    static Result<MemoryFile> make()
    {
        MemoryFile file;
        file.fd_.reset(::memfd_create("kavri-output", MFD_CLOEXEC));
        if (!file.fd_)
            return Failure{
                Runtime::errOutOfMemory, "the memory file could not be made: " + Runtime::systemReason()};
        return file;
    }
    QString name() const { return Runtime::inheritedFileName(fd_.get()); }
    Result<QByteArray> bytes() const
    {
        struct stat made = {};
        QByteArray bytes;
        errno = 0;
        if (::fstat(fd_.get(), &made) == 0) {
            bytes.resize(qsizetype(made.st_size));
            if (::pread(fd_.get(), bytes.data(), size_t(bytes.size()), 0) == bytes.size())
                return bytes;
        }
        return Failure{Runtime::errPathFileAccess,
            "the picture could not be read back from the memory file: " + Runtime::systemReason()};
    }

private:
    Runtime::UniqueFd fd_;
};

// The file --output names.
class NamedFile final : public OutputDestination {
public:
    NamedFile(const Options& o)
        : path_(o.output), format_(*PictureFile::formatOfName(o.output)), quality_(o.quality)
    {
        if (format_ == Format::Jpeg)
            jpeg_.emplace(path_, quality_);
    }
    Runtime::RowsArrival* begin() override { return jpeg_ ? jpeg_->begin() : nullptr; }
    Result<QString> finish(const QImage& picture) override
    {
        const Status written = jpeg_ ? jpeg_->make(picture) : writeFile(picture, path_, format_, quality_);
        if (written.failed())
            return about(path_, written.failure());
        return path_;
    }

private:
    const QString path_;
    const Format format_;
    const int quality_;
    std::optional<JpegOverlap> jpeg_;
};

// morvel is handed names through Qt, which passes on only UTF-8: a JPEG
// for a name with other bytes is made in memory, then written under the
// name's own bytes.
class JpegByBytes final : public OutputDestination {
public:
    JpegByBytes(const Options& o, MemoryFile memory)
        : path_(o.output), memory_(std::move(memory)), jpeg_(std::in_place, memory_.name(), o.quality)
    {
    }
    Runtime::RowsArrival* begin() override { return jpeg_->begin(); }
    Result<QString> finish(const QImage& picture) override
    {
        if (const Status made = jpeg_->make(picture); made.failed())
            return about(path_, made.failure());
        const Result<QByteArray> bytes = memory_.bytes();
        if (bytes.failed())
            return about(path_, bytes.failure());
        const Status written = Runtime::WriteWholeFile(
            path_, [&](QFileDevice& file) { return file.write(*bytes) == bytes->size(); });
        if (written.failed())
            return about(path_, written.failure());
        return path_;
    }

private:
    const QString path_;
    MemoryFile memory_;
    std::optional<JpegOverlap> jpeg_;
};

// Writes all of the bytes to standard output.
Status writeToStandardOutput(const QByteArray& bytes)
{
    std::fflush(stdout);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Failure{Runtime::errorNumberOfSystemError(errno),
                QString("standard output: %1").arg(std::strerror(errno))};
        done += n;
    }
    return Runtime::succeeded();
}

// Standard output: PNG straight from memory; the other formats through
// their file writers (JPEG is morvel's) into a memory file, then copied.
class StandardOutput final : public OutputDestination {
public:
    StandardOutput(Format format, int quality, std::optional<MemoryFile> memory)
        : format_(format), quality_(quality), memory_(std::move(memory))
    {
        if (format_ == Format::Jpeg)
            jpeg_.emplace(memory_->name(), quality_);
    }
    Runtime::RowsArrival* begin() override { return jpeg_ ? jpeg_->begin() : nullptr; }
    Result<QString> finish(const QImage& picture) override
    {
        const Result<QByteArray> bytes = made(picture);
        if (bytes.failed())
            return bytes.failure();
        if (const Status written = writeToStandardOutput(*bytes); written.failed())
            return written.failure();
        return QString();
    }

private:
    Result<QByteArray> made(const QImage& picture)
    {
        if (format_ == Format::Png) {
            QByteArray png = Runtime::EncodePng(picture);
            if (png.isEmpty())
                return Failure{Runtime::errOutOfMemory,
                    "the PNG could not be made: " + Runtime::errorText(Runtime::errOutOfMemory)};
            return png;
        }
        const Status written = jpeg_
            ? jpeg_->make(picture)
            : writeFile(picture, memory_->name(), format_, quality_, Runtime::Writing::Scratch);
        if (written.failed())
            return written.failure();
        return memory_->bytes();
    }

    const Format format_;
    const int quality_;
    std::optional<MemoryFile> memory_;
    std::optional<JpegOverlap> jpeg_;
};

// Kavri_YYYYMMDD_HHMMSS.png, or with _2, _3 ... when that name is taken;
// the time is the one of the first name asked for.
std::function<QByteArray(int)> namesFromTheTime(const QString& extension)
{
    return [extension, stem = QString()](int n) mutable {
        if (stem.isEmpty() || n == 1)
            stem = "Kavri_" + QDateTime::currentDateTime().toString("yyyyMMdd_HHmmss");
        return QFile::encodeName(n == 1 ? QString("%1.%2").arg(stem, extension)
                                        : QString("%1_%2.%3").arg(stem).arg(n).arg(extension));
    };
}

QString extensionOf(Format format)
{
    switch (format) {
    case Format::Bmp: return "bmp";
    case Format::Jpeg: return "jpg";
    case Format::Png: break;
    }
    return "png";
}

// A new file of the folder (opened once, so that swapping it meanwhile
// changes nothing), which takes a free name only once complete.
class IntoFolder final : public OutputDestination {
public:
    IntoFolder(const Options& o, Runtime::UniqueFd folder, std::unique_ptr<Runtime::NewFileInFolder> file)
        : folderName_(o.output),
          format_(o.format.value_or(Format::Png)),
          quality_(o.quality),
          folder_(std::move(folder)),
          file_(std::move(file))
    {
        if (format_ == Format::Jpeg)
            jpeg_.emplace(fileName(), quality_);
    }
    Runtime::RowsArrival* begin() override { return jpeg_ ? jpeg_->begin() : nullptr; }
    Result<QString> finish(const QImage& picture) override
    {
        const Status written = jpeg_
            ? jpeg_->make(picture)
            : writeFile(picture, fileName(), format_, quality_, Runtime::Writing::Scratch);
        if (written.failed())
            return about(folderName_, written.failure());
        const Result<QByteArray> name = file_->finish();
        if (name.failed())
            return about(folderName_, name.failure());
        return QDir(folderName_).filePath(QFile::decodeName(*name));
    }

private:
    QString fileName() const { return Runtime::inheritedFileName(file_->descriptor()); }

    const QString folderName_;
    const Format format_;
    const int quality_;
    Runtime::UniqueFd folder_;
    std::unique_ptr<Runtime::NewFileInFolder> file_;
    std::optional<JpegOverlap> jpeg_;  // ends before the file it writes
};

Result<std::unique_ptr<OutputDestination>> intoFolder(const Options& o)
{
    Runtime::UniqueFd folder(
        ::open(Runtime::fileNameBytes(o.output).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return about(o.output, Failure::of(Runtime::errorNumberOfSystemError(errno)));
    Result<std::unique_ptr<Runtime::NewFileInFolder>> file = Runtime::NewFileInFolder::make(
        folder.get(), namesFromTheTime(extensionOf(o.format.value_or(Format::Png))));
    if (file.failed())
        return about(o.output, file.failure());
    return std::unique_ptr<OutputDestination>(
        std::make_unique<IntoFolder>(o, std::move(folder), std::move(file).value()));
}

template <typename Made>
Result<std::unique_ptr<OutputDestination>> madeIn(Result<MemoryFile> memory, Made made)
{
    if (memory.failed())
        return memory.failure();
    return std::unique_ptr<OutputDestination>(made(std::move(memory).value()));
}

}  // namespace

Result<std::unique_ptr<OutputDestination>> openDestination(const Options& o)
{
    switch (o.destination) {
    case Destination::None: break;
    case Destination::File:
        if (PictureFile::formatOfName(o.output) == Format::Jpeg && !Runtime::qtReaches(o.output))
            return madeIn(MemoryFile::make(),
                [&](MemoryFile m) { return std::make_unique<JpegByBytes>(o, std::move(m)); });
        return std::unique_ptr<OutputDestination>(std::make_unique<NamedFile>(o));
    case Destination::Folder: return intoFolder(o);
    case Destination::StandardOutput: {
        const Format format = o.format.value_or(Format::Png);
        if (format == Format::Png)
            return std::unique_ptr<OutputDestination>(
                std::make_unique<StandardOutput>(format, o.quality, std::nullopt));
        return madeIn(MemoryFile::make(),
            [&](MemoryFile m) { return std::make_unique<StandardOutput>(format, o.quality, std::move(m)); });
    }
    }
    return std::unique_ptr<OutputDestination>();
}

}  // namespace CommandLine
