#include "pictures.h"

#include "bmp_writer.h"
#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Runtime {

namespace {

// Opens a regular file only: a pipe or a device would make the reader wait
// for ever. The file is opened without waiting and checked again once
// open, so nothing put in its place meanwhile gets read either.
void openRegularFile(const QString& path, QFile& file)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        raise(errno == EACCES ? errPermissionDenied : errno == ENOENT ? errFileNotFound : errPathFileAccess);
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        raise(errPathFileAccess);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        raise(errPathFileAccess);
    }
}

// What a BMP file's headers say about its pixel rows.
struct BmpLayout {
    int width = 0;
    int height = 0;  // negative: top row first
    bool runLength = false;
    qint64 rowBytes = 0;
    qint64 pixelsStart = 0;  // where the reader takes the first row from
};

std::optional<BmpLayout> bmpLayout(const QByteArray& head)
{
    if (head.size() < 26 || !head.startsWith("BM"))
        return std::nullopt;
    auto u16 = [&](int at) { return qFromLittleEndian<quint16>(head.constData() + at); };
    auto u32 = [&](int at) { return qFromLittleEndian<quint32>(head.constData() + at); };
    const quint32 headerSize = u32(14);
    BmpLayout bmp;
    int bits = 0;
    quint32 compression = 0, colours = 0;
    if (headerSize == 12) {
        bmp.width = qint16(u16(18));
        bmp.height = qint16(u16(20));
        bits = u16(24);
    } else {
        if (head.size() < 54)
            return std::nullopt;
        bmp.width = qint32(u32(18));
        bmp.height = qint32(u32(22));
        bits = u16(28);
        compression = u32(30);
        colours = u32(46);
    }
    if (bmp.width <= 0 || bmp.height == 0 || bits <= 0 || bits > 32)
        return std::nullopt;
    bmp.runLength = compression == 1 || compression == 2;
    bmp.rowBytes = (qint64(bmp.width) * bits + 31) / 32 * 4;
    // The reader takes the palette after the first 40 bytes of any larger
    // header, then the rows from the stated offset unless that lies earlier.
    const qint64 paletteEntries = bits <= 8 ? (colours ? colours : 1u << bits) : 0;
    const qint64 afterPalette =
        14 + (headerSize >= 108 ? 40 : headerSize) + paletteEntries * (headerSize == 12 ? 3 : 4);
    bmp.pixelsStart = std::max<qint64>(afterPalette, u32(10));
    return bmp;
}

// Rows a truncated file never held: one colour (black, or the first
// palette entry), never what the memory held before.
void clearRows(QImage& picture, int from, int to)
{
    if (from >= to)
        return;
    if (picture.colorCount() > 0) {
        for (int y = from; y < to; ++y)
            std::memset(picture.scanLine(y), 0, picture.bytesPerLine());
        return;
    }
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, from, picture.width(), to - from, Qt::black);
}

// Qt refuses a picture beyond its allocation limit, counted at four bytes
// a pixel whatever the format; one made here for the reader to fill keeps
// to the same rule.
bool withinAllocationLimit(qint64 width, qint64 height)
{
    const qint64 limitMiB = QImageReader::allocationLimit();
    return limitMiB <= 0 || width * height * 4 <= limitMiB << 20;
}

// Each scan of a progressive JPEG is a pass over its components' blocks,
// and an empty one takes a few bytes: 20000 of them fit in 440 KB and take
// over a minute to decode, and 1000 over an 8000x8000 picture 35 s.
// libjpeg's own progressive script makes 10 scans, about 5 passes over the
// whole picture, and tuned encoders a few dozen scans; a file that asks
// for far more is taken as one that is not a picture.
constexpr int kMaxJpegScans = 1000;
constexpr int kMaxJpegPasses = 50;

// What decoding a JPEG's scans costs: the blocks of each component, from
// the frame's header, and the blocks each scan passes over.
class JpegScanCost {
public:
    void takeFrame(QByteArrayView header)
    {
        if (header.size() < 6)
            return;
        const qint64 height = u16(header, 1), width = u16(header, 3);
        const qsizetype count = std::min<qsizetype>(uchar(header[5]), (header.size() - 6) / 3);
        int hMax = 1, vMax = 1;
        for (qsizetype c = 0; c < count; ++c) {
            hMax = std::max(hMax, uchar(header[7 + 3 * c]) >> 4);
            vMax = std::max(vMax, uchar(header[7 + 3 * c]) & 15);
        }
        for (qsizetype c = 0; c < count; ++c) {
            const uchar sampling = header[7 + 3 * c];
            const qint64 across = (width * (sampling >> 4) + hMax - 1) / hMax;
            const qint64 down = (height * (sampling & 15) + vMax - 1) / vMax;
            const qint64 blocks = ((across + 7) / 8) * ((down + 7) / 8);
            blocks_[uchar(header[6 + 3 * c])] = blocks;
            frameBlocks_ += blocks;
        }
    }
    void takeScan(QByteArrayView header)
    {
        ++scans_;
        const qsizetype count =
            header.isEmpty() ? 0 : std::min<qsizetype>(uchar(header[0]), (header.size() - 1) / 2);
        for (qsizetype c = 0; c < count; ++c)
            if (const auto it = blocks_.find(uchar(header[1 + 2 * c])); it != blocks_.end())
                scanned_ += it->second;
    }
    bool tooCostly() const
    {
        return scans_ > kMaxJpegScans || scanned_ > kMaxJpegPasses * std::max<qint64>(frameBlocks_, 1);
    }

private:
    static qint64 u16(QByteArrayView data, qsizetype at)
    {
        return (qint64(uchar(data[at])) << 8) | uchar(data[at + 1]);
    }

    std::map<int, qint64> blocks_;  // of each component, by its id
    qint64 frameBlocks_ = 0, scanned_ = 0;
    int scans_ = 0;
};

// Whether a JPEG file's scans would cost more than the limits allow, found
// from its markers alone: segments are skipped by their length,
// entropy-coded data up to the next marker (0xFF followed by neither a
// stuffed 0 nor a restart).
bool jpegTooCostly(QFile& file)
{
    if (file.peek(3) != QByteArrayView("\xff\xd8\xff"))
        return false;
    const qint64 size = file.size();
    const uchar* mapped = file.map(0, size);
    if (!mapped)
        return false;
    const QByteArrayView data(mapped, size);
    JpegScanCost cost;
    for (qsizetype at = 2; at + 3 < size && !cost.tooCostly();) {
        at = data.indexOf('\xff', at);
        if (at < 0 || at + 3 >= size)
            break;
        const uchar code = data[at + 1];
        if (code == 0xff || code == 0x00 || code == 0x01 || (code >= 0xd0 && code <= 0xd7)) {
            at += code == 0xff ? 1 : 2;
            continue;
        }
        if (code == 0xd9)
            break;
        const qsizetype length = (qsizetype(uchar(data[at + 2])) << 8) | uchar(data[at + 3]);
        const QByteArrayView header =
            data.sliced(at + 4, std::clamp<qsizetype>(length - 2, 0, size - at - 4));
        if (code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc)
            cost.takeFrame(header);
        else if (code == 0xda)
            cost.takeScan(header);
        at += 2 + length;
    }
    file.unmap(const_cast<uchar*>(mapped));
    return cost.tooCostly();
}

QImage readPicture(QFile& file)
{
    const std::optional<BmpLayout> bmp = bmpLayout(file.peek(54));
    if (jpegTooCostly(file))
        raise(errInvalidPicture);
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    QImage picture;
    // Runs may skip pixels or stop early; the reader fills in a picture it
    // is given when the size and format match, so start from a clear one.
    if (bmp && bmp->runLength) {
        if (!withinAllocationLimit(bmp->width, std::abs(qint64(bmp->height))))
            raise(errInvalidPicture);
        picture = QImage(bmp->width, std::abs(bmp->height), QImage::Format_Indexed8);
        picture.fill(0);
    }
    if (!reader.read(&picture)) {
        if (reader.error() == QImageReader::DeviceError)
            raise(errPathFileAccess);
        raise(errInvalidPicture);
    }
    if (bmp && !bmp->runLength && picture.height() == std::abs(bmp->height)) {
        const qint64 whole = (file.size() - bmp->pixelsStart) / bmp->rowBytes;
        const int held = int(std::clamp<qint64>(whole, 0, picture.height()));
        if (bmp->height > 0)
            clearRows(picture, 0, picture.height() - held);
        else
            clearRows(picture, held, picture.height());
    }
    return picture;
}

}  // namespace

QImage LoadPicture(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    // A folder the user may not enter hides whether the file is there.
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        raise(errno == EACCES ? errPermissionDenied : errFileNotFound);
    QFileInfo info(path);
    if (!info.exists() || info.isDir())
        raise(errFileNotFound);
    if (!info.isFile())
        raise(errPathFileAccess);
    if (!info.isReadable())
        raise(errPermissionDenied);
    QFile file;
    openRegularFile(path, file);
    return readPicture(file);
}

void SavePicture(const QImage& picture, const QString& path, Writing writing)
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
    // The form runtime's own call: what failed is raised.
    if (const Status written = WriteWholeFile(
            path, [&rgb](QFileDevice& file) { return WriteBmp(file, rgb); }, writing);
        written.failed())
        written.failure().raise();
}

}  // namespace Runtime
