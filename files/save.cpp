#include "converter.h"
#include "files.h"

#include "runtime/errors.h"
#include "runtime/modal.h"
#include "runtime/pictures.h"
#include "runtime/png_encoder.h"

#include <QFile>
#include <QFileInfo>

using Runtime::RuntimeError;

namespace Module2 {

QString FolderOf(const QString& fileName, const QString& fileTitle)
{
    return fileName.left(fileName.size() - fileTitle.size());
}

void SaveAsJpeg(const QImage& picture, const QString& target)
{
    const ConverterPicture bmp(picture);
    const int started = StartConverter(bmp, target);
    if (started != kStarted)
        Runtime::MsgBox(StartFailureText(started), Runtime::vbExclamation, "ｴﾗｰ");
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

Format formatOfSaveAsName(const QString& name)
{
    const QString end = name.right(3);
    if (end.compare("png", Qt::CaseInsensitive) == 0)
        return Format::Png;
    if (end.compare("jpg", Qt::CaseInsensitive) == 0 || formatOfName(name) == Format::Jpeg)
        return Format::Jpeg;
    return Format::Bmp;
}

namespace {

QString writePng(const QImage& picture, const QString& target)
{
    // Written as the bands come, with no whole copy of the file in memory.
    Runtime::PngOutcome outcome = Runtime::PngOutcome::Written;
    try {
        Runtime::WriteWholeFile(target, [&](QFileDevice& file) {
            outcome = Runtime::EncodePngTo(picture,
                [&file](const char* data, qsizetype size) { return file.write(data, size) == size; });
            return outcome == Runtime::PngOutcome::Written;
        });
    } catch (const RuntimeError& e) {
        return outcome == Runtime::PngOutcome::NoMemory ? Runtime::errorText(Runtime::errOutOfMemory)
                                                        : e.message();
    }
    return QString();
}
QString writeJpeg(const QImage& picture, const QString& target, int quality)
{
    try {
        const Module2::ConverterPicture bmp(picture);
        return Module2::ConvertNow(bmp, target, {QString("-Q%1").arg(quality)});
    } catch (const RuntimeError& e) {
        return e.message();
    }
}

}  // namespace

QString write(const QImage& picture, const QString& target, Format format, int jpegQuality)
{
    switch (format) {
    case Format::Png: return writePng(picture, target);
    case Format::Jpeg: return writeJpeg(picture, target, jpegQuality);
    case Format::Bmp: break;
    }
    try {
        Runtime::SavePicture(picture, target);
    } catch (const RuntimeError& e) {
        return e.message();
    }
    return QString();
}

}  // namespace PictureFile
