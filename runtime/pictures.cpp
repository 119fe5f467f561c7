#include "pictures.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>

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

namespace {

void putLittleEndian(QByteArray& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
}

// File header and 40-byte info header of a 24-bit BMP, bottom row first.
QByteArray bmpHeaders(const QImage& picture, qsizetype rowBytes)
{
    const uint32_t pixelBytes = uint32_t(rowBytes * picture.height());
    QByteArray h("BM");
    putLittleEndian(h, 54 + pixelBytes, 4);
    putLittleEndian(h, 0, 4);
    putLittleEndian(h, 54, 4);
    putLittleEndian(h, 40, 4);
    putLittleEndian(h, uint32_t(picture.width()), 4);
    putLittleEndian(h, uint32_t(picture.height()), 4);
    putLittleEndian(h, 1, 2);
    putLittleEndian(h, 24, 2);
    putLittleEndian(h, 0, 4);
    putLittleEndian(h, pixelBytes, 4);
    putLittleEndian(h, uint32_t(picture.dotsPerMeterX()), 4);
    putLittleEndian(h, uint32_t(picture.dotsPerMeterY()), 4);
    putLittleEndian(h, 0, 4);
    putLittleEndian(h, 0, 4);
    return h;
}

// Rows go out in bands straight from the picture's own 32-bit rows, so a
// screen-sized picture is never copied whole on the way to the file.
bool writeBmp(QFile& file, const QImage& picture)
{
    const int width = picture.width();
    const qsizetype rowBytes = (qsizetype(width) * 3 + 3) & ~qsizetype(3);
    if (file.write(bmpHeaders(picture, rowBytes)) != 54)
        return false;
    const int bandRows = int(std::max<qsizetype>(1, (qsizetype(1) << 20) / rowBytes));
    QByteArray band(rowBytes * bandRows, '\0');
    for (int row = picture.height() - 1; row >= 0;) {
        int rows = 0;
        for (; rows < bandRows && row >= 0; ++rows, --row) {
            const QRgb* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(row));
            uchar* out = reinterpret_cast<uchar*>(band.data()) + rows * rowBytes;
            for (int x = 0; x < width; ++x) {
                *out++ = uchar(qBlue(pixels[x]));
                *out++ = uchar(qGreen(pixels[x]));
                *out++ = uchar(qRed(pixels[x]));
            }
        }
        if (file.write(band.constData(), rows * rowBytes) != rows * rowBytes)
            return false;
    }
    return file.flush();
}

}  // namespace

void SavePicture(const QImage& picture, const QString& path)
{
    // 24 bits with a 40-byte header: the layout the converter reads. A
    // file holds at least one pixel: an empty picture gives a black one.
    QImage rgb;
    if (picture.isNull()) {
        rgb = QImage(1, 1, QImage::Format_RGB32);
        rgb.fill(Qt::black);
    } else if (picture.format() == QImage::Format_RGB32) {
        rgb = picture;
    } else {
        rgb = picture.convertToFormat(QImage::Format_RGB32);
    }
    if (rgb.isNull())
        raise(errOutOfMemory);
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
    if (!writeBmp(file, rgb))
        raise(file.error() == QFileDevice::ResourceError ? errDiskFull : errPathFileAccess);
}

}  // namespace Runtime
