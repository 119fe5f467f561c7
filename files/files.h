#pragma once
// Picture files and outside programs, for any caller: saving by format,
// the JPEG hand-off, printing on one page, the paint program's command line.

#include "morvel.h"

#include "runtime/pictures.h"
#include "runtime/png_encoder.h"
#include "runtime/result.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

namespace PictureFile {

enum class Format { Bmp, Jpeg, Png };
// The format a file name's extension asks for, or none.
std::optional<Format> formatOfName(const QString& name);
// What Save As writes for a name: JPEG for a name ending in "jpg" or with
// the extension ".jpeg", PNG for one ending in "png", BMP for ".bmp" or a
// name without an extension; none for another extension (".gif", ".webp").
std::optional<Format> formatOfSaveAsName(const QString& name);
// What the user is told when Save As refuses a name's format: the formats
// Kavri writes.
QString notWrittenFormatText(const QString& name);

// How a JPEG file is made: by morvel with its options (none: its
// defaults). Waited for when `ended` is empty; otherwise morvel runs on
// alone and `ended` hears how it went.
struct Jpeg {
    Module2::Converter converter;
    QStringList options;
    Module2::ConversionEnded ended;
};

// Writes the picture in the format: done when the file is complete, or,
// for a JPEG not waited for, when morvel has started on it. `writing`
// says how a PNG or BMP is written; a JPEG's target may be a descriptor
// handed down (Runtime::inheritedFileName), which morvel writes itself.
Runtime::Status write(const QImage& picture, const QString& target, Format format, const Jpeg& jpeg,
    Runtime::Writing writing = Runtime::Writing::Whole);

}  // namespace PictureFile

namespace Module2 {

// The folder part of a dialog's file name, closing separator included.
QString FolderOf(const QString& fileName, const QString& fileTitle);

// Hands the picture to morvel for a JPEG file and returns without waiting
// (a failure when the picture could not be written for it, or morvel did
// not start: errConverterNotStarted); `jpeg.ended` hears how it went.
Runtime::Status SaveAsJpeg(const QImage& picture, const QString& target, const PictureFile::Jpeg& jpeg);

// Prints the picture on one page of the program's printer.
Runtime::Status PrintPicture(const QImage& picture);

// What starts the paint program the user named.
QString PaintCommandLine(const QString& editerName);

}  // namespace Module2
