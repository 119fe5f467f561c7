// libFuzzer target: each input draws one opaque picture, which Kavri's PNG
// encoder writes; the file's IDAT stream is inflated by zlib (its Adler-32
// checked) and unfiltered here, and must give back every pixel. The first
// four bytes give the size (up to 256 x 400, so that a picture spans up
// to three bands); each byte after says how the next pixel is drawn: the
// pixel to its left, the one above, a colour one step from the left one,
// or a new colour from the bytes that follow, so that flat parts, text-like
// edges, gradients and noise, the encoder's four ways, all turn up.

#include "runtime/png_encoder.h"

#include <QImage>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) { }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

QImage drawn(Bytes& bytes)
{
    const int width = 1 + ((bytes.next() | bytes.next() << 8) % 256);
    const int height = 1 + ((bytes.next() | bytes.next() << 8) % 400);
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const auto* above = y > 0 ? reinterpret_cast<const QRgb*>(picture.constScanLine(y - 1)) : nullptr;
        for (int x = 0; x < width; ++x) {
            const uint8_t how = bytes.next();
            const QRgb left = x > 0 ? row[x - 1] : qRgb(255, 255, 255);
            switch (how & 3) {
            case 0: row[x] = left; break;
            case 1: row[x] = above ? above[x] : left; break;
            case 2:
                row[x] = qRgb(qRed(left) + (how >> 7), qGreen(left) + (how >> 6 & 1), qBlue(left) - 1);
                break;
            default: row[x] = qRgb(bytes.next(), bytes.next(), bytes.next());
            }
        }
    }
    return picture;
}

uint32_t bigEndian(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The PNG's IDAT bytes joined, with its width and height.
std::vector<uint8_t> zlibStream(const QByteArray& png, uint32_t& width, uint32_t& height)
{
    const auto* p = reinterpret_cast<const uint8_t*>(png.constData());
    const size_t size = size_t(png.size());
    std::vector<uint8_t> stream;
    if (size < 8 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0)
        std::abort();
    for (size_t at = 8; at + 12 <= size;) {
        const uint32_t length = bigEndian(p + at);
        if (at + 12 + length > size)
            std::abort();
        const uint8_t* data = p + at + 8;
        if (std::memcmp(p + at + 4, "IHDR", 4) == 0) {
            width = bigEndian(data);
            height = bigEndian(data + 4);
        } else if (std::memcmp(p + at + 4, "IDAT", 4) == 0) {
            stream.insert(stream.end(), data, data + length);
        }
        if (crc32(crc32(0, p + at + 4, 4), data, length) != bigEndian(data + length))
            std::abort();  // the chunk's CRC
        at += 12 + length;
    }
    return stream;
}

std::vector<uint8_t> inflated(const std::vector<uint8_t>& stream, size_t expected)
{
    std::vector<uint8_t> out(expected + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        std::abort();
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // The stream ends, Adler-32 checked, at exactly the rows' size.
    if (status != Z_STREAM_END || z.avail_in != 0 || z.avail_out != 1)
        std::abort();
    out.resize(expected);
    return out;
}

uint8_t paeth(int left, int up, int upLeft)
{
    const int p = left + up - upLeft, toLeft = std::abs(p - left), toUp = std::abs(p - up),
              toUpLeft = std::abs(p - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return uint8_t(left);
    return uint8_t(toUp <= toUpLeft ? up : upLeft);
}

// PNG's five filters undone, in place, for 3 bytes a pixel.
void unfilter(std::vector<uint8_t>& rows, uint32_t width, uint32_t height)
{
    const size_t stride = size_t(width) * 3 + 1;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rows.data() + y * stride + 1;
        const uint8_t* above = y > 0 ? row - stride : nullptr;
        const uint8_t type = row[-1];
        for (size_t i = 0; i < stride - 1; ++i) {
            const int left = i >= 3 ? row[i - 3] : 0, up = above ? above[i] : 0,
                      upLeft = above && i >= 3 ? above[i - 3] : 0;
            switch (type) {
            case 0: break;
            case 1: row[i] = uint8_t(row[i] + left); break;
            case 2: row[i] = uint8_t(row[i] + up); break;
            case 3: row[i] = uint8_t(row[i] + (left + up) / 2); break;
            case 4: row[i] = uint8_t(row[i] + paeth(left, up, upLeft)); break;
            default: std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    const QImage picture = drawn(bytes);
    const QByteArray png = Runtime::EncodePng(picture);
    if (png.isEmpty())
        std::abort();
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> stream = zlibStream(png, width, height);
    if (width != uint32_t(picture.width()) || height != uint32_t(picture.height()))
        std::abort();
    const size_t stride = size_t(width) * 3 + 1;
    std::vector<uint8_t> rows = inflated(stream, stride * height);
    unfilter(rows, width, height);
    for (uint32_t y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(picture.constScanLine(int(y)));
        const uint8_t* rgb = rows.data() + y * stride + 1;
        for (uint32_t x = 0; x < width; ++x)
            if (rgb[3 * x] != qRed(pixels[x]) || rgb[3 * x + 1] != qGreen(pixels[x]) ||
                rgb[3 * x + 2] != qBlue(pixels[x]))
                std::abort();  // a pixel that did not come back
    }
    return 0;
}
