#pragma once
// Picture files and outside programs, for any caller: saving by format,
// the JPEG hand-off, printing on one page, the paint program's command line.

#include <QImage>
#include <QString>
#include <optional>

namespace Module2 {

// The folder part of a dialog's file name, closing separator included.
QString FolderOf(const QString& fileName, const QString& fileTitle);

// Saves a picture as JPEG through the converter, without waiting for it;
// its failures are reported when it ends.
void SaveAsJpeg(const QImage& picture, const QString& target);

// Prints the picture on one page of the program's printer; raises on failure.
void PrintPicture(const QImage& picture);

// What starts the paint program the user named.
QString PaintCommandLine(const QString& editerName);

}  // namespace Module2

namespace PictureFile {

enum class Format { Bmp, Jpeg, Png };
// The format a file name's extension asks for, or none.
std::optional<Format> formatOfName(const QString& name);
// What Save As writes for a name: JPEG for a name ending in "jpg" or with
// the extension ".jpeg", PNG for one ending in "png", else BMP.
Format formatOfSaveAsName(const QString& name);

// Writes the picture in that format and waits until the file is complete;
// returns an empty text on success, else what went wrong.
QString write(const QImage& picture, const QString& target, Format format, int jpegQuality);

}  // namespace PictureFile
