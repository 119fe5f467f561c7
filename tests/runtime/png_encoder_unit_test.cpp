// The fast PNG encoder on the kinds of screen it chooses its deflating by
// (photo-like, text and windows, gradients) and on sizes that leave odd
// bands and odd rows: every file is well formed to the last checksum and
// decodes to the very pixels it was made of.
#include "runtime/png_encoder.h"

#include <QImage>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>

namespace {

// Noise on a smooth ground, as a photo filters.
QRgb photoLike(int x, int y, QRandomGenerator& random)
{
    const int noise = int(random.bounded(24));
    return qRgb((x + noise) & 0xff, (y * 2 + noise) & 0xff, (x + y + noise * 3) & 0xff);
}

// Windows with lines of small, sharp-edged marks of a few colours, as text.
QRgb textLike(int x, int y)
{
    const int line = y % 18, column = x % 9;
    const bool mark =
        line > 3 && line < 14 && ((x / 9 + y / 18) % 7 != 0) && ((column * 5 + line * 3) % 11 < 4);
    if (!mark)
        return (x / 300 + y / 200) % 2 ? qRgb(255, 255, 255) : qRgb(30, 30, 30);
    return (x / 90) % 3 ? qRgb(20, 20, 20) : qRgb(0, 110, 0);
}

// A diagonal gradient with a round glow: differences of one, sparse.
QRgb gradient(int x, int y, int width, int height)
{
    const double along = double(x + y) / (width + height),
                 glow = std::hypot(x - width * 0.7, y - height * 0.3);
    const double light = std::max(0.0, 1 - glow / std::max(1, height)) * 60;
    return qRgb(
        int(18 + 200 * along + light), int(40 + 100 * along + light), int(90 + 60 * along + light / 2));
}

enum class Kind { Photo, Text, Gradient, Mixed };

// Mixed changes kind every 40 rows and within rows, so that a band
// changes how it deflates, both ways between every pair.
QImage picture(Kind kind, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(5);
    const Kind cycle[] = {Kind::Photo, Kind::Text, Kind::Gradient, Kind::Text, Kind::Photo, Kind::Gradient};
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            Kind here = kind == Kind::Mixed ? cycle[(y / 40) % 6] : kind;
            if (kind == Kind::Mixed && x < width / 4)
                here = Kind::Text;
            row[x] = here == Kind::Photo ? photoLike(x, y, random)
                : here == Kind::Text     ? textLike(x, y)
                                         : gradient(x, y, width, height);
        }
    }
    return image;
}

// The PNG's chunks checked to their CRCs, and its IDAT joined into the
// zlib stream; empty where any of it fails.
QByteArray zlibStreamOf(const QByteArray& png, QSize& size)
{
    if (!png.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return {};
    QByteArray stream;
    bool ended = false;
    for (qsizetype at = 8; at < png.size() && !ended;) {
        if (at + 12 > png.size())
            return {};
        const auto* bytes = reinterpret_cast<const uchar*>(png.constData()) + at;
        const quint32 length = qFromBigEndian<quint32>(bytes);
        if (at + 12 + qsizetype(length) > png.size())
            return {};
        const QByteArray type = png.mid(at + 4, 4);
        if (crc32(0, bytes + 4, length + 4) != qFromBigEndian<quint32>(bytes + 8 + length))
            return {};
        if (type == "IHDR")
            size = QSize(int(qFromBigEndian<quint32>(bytes + 8)), int(qFromBigEndian<quint32>(bytes + 12)));
        else if (type == "IDAT")
            stream += png.mid(at + 8, length);
        ended = type == "IEND";
        at += 12 + length;
    }
    return ended ? stream : QByteArray();
}

// Inflates the whole stream, which zlib checks against its Adler-32; the
// stream must end exactly where the data does.
qsizetype inflatedSize(const QByteArray& stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    std::vector<Bytef> out(1 << 20);
    qsizetype total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        total += qsizetype(out.size() - z.avail_out);
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? total : -1;
}

const char* nameOf(Kind kind)
{
    return kind == Kind::Photo   ? "photo"
        : kind == Kind::Text     ? "text"
        : kind == Kind::Gradient ? "gradient"
                                 : "mixed";
}

}  // namespace

TEST(PngEncoder, EveryKindOfScreenDecodesToItsPixelsAtEverySize)
{
    // One pixel, one row or column, widths that are no multiple of the
    // filters' 16 bytes, heights off the 16-row groups, many bands, and
    // bands narrower than deflate's window that change their deflating.
    const QSize sizes[] = {{1, 1}, {5, 1}, {1, 300}, {17, 33}, {23, 700}, {641, 517}, {1921, 1083}};
    for (const Kind kind : {Kind::Photo, Kind::Text, Kind::Gradient, Kind::Mixed})
        for (const QSize& size : sizes) {
            SCOPED_TRACE(
                QString("%1 %2x%3").arg(nameOf(kind)).arg(size.width()).arg(size.height()).toStdString());
            const QImage original = picture(kind, size.width(), size.height());
            const QByteArray png = Runtime::EncodePng(original);
            QSize header;
            const QByteArray stream = zlibStreamOf(png, header);
            ASSERT_FALSE(stream.isEmpty());
            EXPECT_EQ(header, size);
            EXPECT_EQ(inflatedSize(stream), qsizetype(size.height()) * (size.width() * 3 + 1));
            const QImage decoded = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
            EXPECT_EQ(decoded, original);
        }
}

TEST(PngEncoder, PicturesOfOtherFormatsAreEncodedAsTheirColours)
{
    const QImage original = picture(Kind::Mixed, 333, 250);
    for (const QImage::Format format :
        {QImage::Format_RGB888, QImage::Format_RGB16, QImage::Format_Grayscale8}) {
        SCOPED_TRACE(int(format));
        const QImage converted = original.convertToFormat(format);
        const QImage decoded = QImage::fromData(Runtime::EncodePng(converted), "PNG");
        EXPECT_EQ(
            decoded.convertToFormat(QImage::Format_RGB32), converted.convertToFormat(QImage::Format_RGB32));
    }
}
