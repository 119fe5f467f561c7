#pragma once
// Reading and writing picture files.

#include <QImage>
#include <QString>
#include <functional>

class QFileDevice;

namespace Runtime {

// A picture from a BMP, GIF, JPEG or PNG file; an empty path gives an
// empty picture. Raises errFileNotFound or errInvalidPicture.
QImage LoadPicture(const QString& path = QString());
// Writes a 24-bit BMP with a 40-byte header; raises on failure.
void SavePicture(const QImage& picture, const QString& path);

// Writes a file through a temporary one beside it that takes its name only
// once complete, so a failure (a full disk) leaves an earlier file as it
// was and no part-written one. Raises errPathNotFound, errPermissionDenied,
// errDiskFull or errPathFileAccess.
void WriteWholeFile(const QString& path, const std::function<bool(QFileDevice&)>& write);

}  // namespace Runtime
