#include "converter.h"
#include "files.h"

#include "runtime/errors.h"
#include "runtime/pictures.h"
#include "runtime/png_encoder.h"

#include <QFile>
#include <QFileInfo>

using Runtime::Failure;
using Runtime::Status;

namespace Module2 {

QString FolderOf(const QString& fileName, const QString& fileTitle)
{
    return fileName.left(fileName.size() - fileTitle.size());
}

Status SaveAsJpeg(const QImage& picture, const QString& target, const PictureFile::Jpeg& jpeg)
{
    const Runtime::Result<ConverterPicture> bmp = ConverterPicture::of(picture);
    if (bmp.failed())
        return bmp.failure();
    return StartConverter(jpeg.converter, *bmp, target, jpeg.options, jpeg.ended);
}

}  // namespace Module2

namespace PictureFile {

std::optional<Format> formatOfName(const QString& name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == "png")
        return Format::Png;
    if (suffix == "bmp")
        return Format::Bmp;
    if (suffix == "jpg" || suffix == "jpeg")
        return Format::Jpeg;
    return std::nullopt;
}

std::optional<Format> formatOfSaveAsName(const QString& name)
{
    const QString end = name.right(3);
    if (end.compare("png", Qt::CaseInsensitive) == 0)
        return Format::Png;
    if (end.compare("jpg", Qt::CaseInsensitive) == 0 || formatOfName(name) == Format::Jpeg)
        return Format::Jpeg;
    // BMP bytes under another format's name would be read as that format.
    if (!QFileInfo(name).suffix().isEmpty() && formatOfName(name) != Format::Bmp)
        return std::nullopt;
    return Format::Bmp;
}

QString notWrittenFormatText(const QString& name)
{
    return QString("%1 の形式では保存できません。保存できる形式は BMP (.bmp)、JPEG (.jpg、.jpeg)、PNG (.png) "
                   "です。")
        .arg(QFileInfo(name).fileName());
}

namespace {

// Written as the bands come, with no whole copy of the file in memory.
Status writePng(const QImage& picture, const QString& target, Runtime::Writing writing)
{
    Runtime::PngOutcome outcome = Runtime::PngOutcome::Written;
    const Status written = Runtime::WriteWholeFile(
        target,
        [&](QFileDevice& file) {
            outcome = Runtime::EncodePngTo(picture,
                [&file](const char* data, qsizetype size) { return file.write(data, size) == size; });
            return outcome == Runtime::PngOutcome::Written;
        },
        writing);
    if (written.failed() && outcome == Runtime::PngOutcome::NoMemory)
        return Failure::of(Runtime::errOutOfMemory);
    return written;
}

Status writeJpeg(const QImage& picture, const QString& target, const Jpeg& jpeg)
{
    if (jpeg.ended)
        return Module2::SaveAsJpeg(picture, target, jpeg);
    const Runtime::Result<Module2::ConverterPicture> bmp = Module2::ConverterPicture::of(picture);
    if (bmp.failed())
        return bmp.failure();
    return Module2::ConvertNow(jpeg.converter, *bmp, target, jpeg.options);
}

// The form runtime's writer raises what failed.
Status writeBmp(const QImage& picture, const QString& target, Runtime::Writing writing)
{
    return Runtime::statusOf([&] { Runtime::SavePicture(picture, target, writing); });
}

}  // namespace

Status write(
    const QImage& picture, const QString& target, Format format, const Jpeg& jpeg, Runtime::Writing writing)
{
    switch (format) {
    case Format::Png: return writePng(picture, target, writing);
    case Format::Jpeg: return writeJpeg(picture, target, jpeg);
    case Format::Bmp: break;
    }
    return writeBmp(picture, target, writing);
}

}  // namespace PictureFile
