#pragma once
// Reading and writing picture files.

#include <QImage>
#include <QString>

namespace Runtime {

// A picture from a BMP, GIF, JPEG or PNG file; an empty path gives an
// empty picture. Raises errFileNotFound or errInvalidPicture.
QImage LoadPicture(const QString& path = QString());
// Writes a 24-bit BMP with a 40-byte header; raises on failure.
void SavePicture(const QImage& picture, const QString& path);

}  // namespace Runtime
