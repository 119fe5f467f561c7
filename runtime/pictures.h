#pragma once
// Reading and writing picture files.

#include "result.h"

#include <QImage>
#include <QString>
#include <functional>

class QFileDevice;

namespace Runtime {

// A picture from a BMP, GIF, JPEG or PNG file; an empty path gives an
// empty picture. Raises errFileNotFound or errInvalidPicture.
QImage LoadPicture(const QString& path = QString());
// How a file is written. Whole: through a new file beside it (without a
// name where the file system allows) that takes the name only once
// complete and on disk, so a failure (a full disk) or a kill leaves an
// earlier file as it was and no part-written one; links are followed only
// as the kernel follows them; a file the user may write in a folder that
// takes no new file is rewritten in place once its new bytes are made and
// its room reserved. Scratch: straight into a file of our own that nothing
// else reads meanwhile (a memory file, a new file's descriptor). Private:
// as Whole, for a file of the user's own: made readable by the user alone,
// and refused, never rewritten in place, where its folder takes no new file.
enum class Writing { Whole, Scratch, Private };

// Writes a 24-bit BMP with a 40-byte header; raises on failure.
void SavePicture(const QImage& picture, const QString& path, Writing writing = Writing::Whole);

// Fails with errPathNotFound, errPermissionDenied, errDiskFull or
// errPathFileAccess.
Status WriteWholeFile(
    const QString& path, const std::function<bool(QFileDevice&)>& write, Writing writing = Writing::Whole);

}  // namespace Runtime
