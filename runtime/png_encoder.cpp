#include "png_encoder.h"

#include <QBuffer>
#include <QImageWriter>

#include <zlib.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace Runtime {

namespace {

void putBigEndian(QByteArray& out, uint32_t value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& out, const char type[4], const char* data, qsizetype size)
{
    putBigEndian(out, uint32_t(size));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data, size);
    putBigEndian(
        out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(size + 4))));
}

// One filtered row: the Sub filter on RGB bytes, from a row of 0xffRRGGBB.
void filterRow(const QRgb* pixels, int width, unsigned char* out)
{
    *out++ = 1;  // Sub
    unsigned char previous[3] = {0, 0, 0};
    for (int x = 0; x < width; ++x) {
        const unsigned char rgb[3] = {
            uchar(qRed(pixels[x])), uchar(qGreen(pixels[x])), uchar(qBlue(pixels[x]))};
        for (int c = 0; c < 3; ++c)
            *out++ = uchar(rgb[c] - previous[c]);
        std::memcpy(previous, rgb, 3);
    }
}

// A band of rows deflated into IDAT chunks; the last band finishes the
// stream, the others end on a byte boundary so that the bands join.
struct Band {
    int firstRow = 0;
    int rows = 0;
    bool last = false;
    QByteArray chunks;
    uLong adler = 1;
    qsizetype rawSize = 0;
    bool failed = false;
};

constexpr qsizetype kChunkLimit = 1 << 20;

void deflateBand(const QImage& picture, Band& band)
{
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        band.failed = true;
        return;
    }
    const int width = picture.width();
    const qsizetype rowBytes = 1 + qsizetype(width) * 3;
    std::vector<unsigned char> filtered(rowBytes * 16);
    std::vector<unsigned char> compressed(kChunkLimit);
    z.next_out = compressed.data();
    z.avail_out = uInt(compressed.size());
    auto flushChunk = [&] {
        const qsizetype size = qsizetype(compressed.size()) - z.avail_out;
        if (size > 0)
            appendChunk(band.chunks, "IDAT", reinterpret_cast<const char*>(compressed.data()), size);
        z.next_out = compressed.data();
        z.avail_out = uInt(compressed.size());
    };
    for (int row = band.firstRow; row < band.firstRow + band.rows && !band.failed;) {
        const int group = std::min(16, band.firstRow + band.rows - row);
        for (int i = 0; i < group; ++i)
            filterRow(reinterpret_cast<const QRgb*>(picture.constScanLine(row + i)), width,
                filtered.data() + i * rowBytes);
        row += group;
        const uInt size = uInt(group * rowBytes);
        band.adler = adler32(band.adler, filtered.data(), size);
        band.rawSize += size;
        z.next_in = filtered.data();
        z.avail_in = size;
        const bool end = row == band.firstRow + band.rows;
        const int mode = !end ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            const int status = deflate(&z, mode);
            if (status == Z_STREAM_ERROR) {
                band.failed = true;
                break;
            }
            if (z.avail_out == 0) {
                flushChunk();
                continue;
            }
            if (z.avail_in == 0 && (mode == Z_NO_FLUSH || (mode == Z_FINISH ? status == Z_STREAM_END : true)))
                break;
        }
    }
    flushChunk();
    deflateEnd(&z);
}

QByteArray encodeWithQt(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    return writer.write(picture) ? bytes : QByteArray();
}

}  // namespace

QByteArray EncodePng(const QImage& source)
{
    if (source.isNull())
        return QByteArray();
    if (source.hasAlphaChannel())
        return encodeWithQt(source);
    const QImage picture =
        source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull())
        return QByteArray();

    // Bands of at least 64 rows, one per thread.
    const int threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    const int bandCount = std::clamp(picture.height() / 64, 1, threads);
    std::vector<Band> bands(bandCount);
    for (int i = 0; i < bandCount; ++i) {
        bands[i].firstRow = int(qint64(picture.height()) * i / bandCount);
        bands[i].rows = int(qint64(picture.height()) * (i + 1) / bandCount) - bands[i].firstRow;
        bands[i].last = i == bandCount - 1;
    }
    std::vector<std::thread> workers;
    for (int i = 1; i < bandCount; ++i)
        workers.emplace_back(deflateBand, std::cref(picture), std::ref(bands[i]));
    deflateBand(picture, bands[0]);
    for (std::thread& worker : workers)
        worker.join();

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    putBigEndian(header, uint32_t(picture.width()));
    putBigEndian(header, uint32_t(picture.height()));
    header.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
    appendChunk(png, "IHDR", header.constData(), header.size());
    appendChunk(png, "IDAT", "\x78\x01", 2);  // zlib header: deflate, 32 KiB window, fastest
    uLong adler = 1;
    for (const Band& band : bands) {
        if (band.failed)
            return QByteArray();
        png.append(band.chunks);
        adler = adler32_combine(adler, band.adler, z_off_t(band.rawSize));
    }
    QByteArray trailer;
    putBigEndian(trailer, uint32_t(adler));
    appendChunk(png, "IDAT", trailer.constData(), trailer.size());
    appendChunk(png, "IEND", nullptr, 0);
    // The helper threads' buffers went to arenas of their own, which keep
    // freed memory resident; a screen-sized picture's worth would stay.
    malloc_trim(0);
    return png;
}

}  // namespace Runtime
