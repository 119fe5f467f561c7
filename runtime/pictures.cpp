#include "pictures.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

namespace Runtime {

QImage LoadPicture(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    QFileInfo info(path);
    if (!info.exists() || info.isDir())
        raise(errFileNotFound);
    if (!info.isReadable())
        raise(errPermissionDenied);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        if (reader.error() == QImageReader::DeviceError)
            raise(errPathFileAccess);
        raise(errInvalidPicture);
    }
    return picture;
}

void SavePicture(const QImage& picture, const QString& path)
{
    // 24 bits with a 40-byte header: the layout the converter reads. A
    // file holds at least one pixel: an empty picture gives a black one.
    QImage rgb;
    if (picture.isNull()) {
        rgb = QImage(1, 1, QImage::Format_RGB888);
        rgb.fill(Qt::black);
    } else {
        rgb = picture.convertToFormat(QImage::Format_RGB888);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Qt reports every refused open alike; tell missing rights apart.
        const QFileInfo target(path);
        if (!target.absoluteDir().exists())
            raise(errPathNotFound);
        const bool refused = target.exists() ? !target.isWritable()
                                             : !QFileInfo(target.absolutePath()).isWritable();
        raise(refused ? errPermissionDenied : errPathFileAccess);
    }
    QImageWriter writer(&file, "bmp");
    if (!writer.write(rgb) || !file.flush())
        raise(errPathFileAccess);
}

}  // namespace Runtime
