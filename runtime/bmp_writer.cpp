#include "bmp_writer.h"

#include "png_encoder.h"

#include <QByteArray>
#include <QFileDevice>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Runtime {

namespace {

void putLittleEndian(QByteArray& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
}

// 96 dots an inch, as Windows records screen pictures: the same for every
// file whatever the screen, or the lack of one, says (Qt's default for a
// picture made without a screen is 100).
constexpr uint32_t kPixelsPerMetre = 3780;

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
    putLittleEndian(h, kPixelsPerMetre, 4);
    putLittleEndian(h, kPixelsPerMetre, 4);
    putLittleEndian(h, 0, 4);
    putLittleEndian(h, 0, 4);
    return h;
}

#ifdef __SSE2__
// Four pixels a step, SSE2 being the x86-64 baseline: each 64-bit half
// drops its two alpha bytes, then the upper half moves down next to the
// lower. Each store writes 16 bytes for the 12 made, so the steps end
// while the row still has room for them. Returns the pixels done.
int toBmpPixelsBySse2(const uchar* in, uchar* out, int width)
{
    const __m128i first = _mm_set1_epi64x(0xFFFFFF), second = _mm_set1_epi64x(0xFFFFFF000000);
    const __m128i lowHalf = _mm_set_epi64x(0, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4, in += 16, out += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i halves =
            _mm_or_si128(_mm_and_si128(pixels, first), _mm_and_si128(_mm_srli_epi64(pixels, 8), second));
        const __m128i joined = _mm_or_si128(
            _mm_and_si128(halves, lowHalf), _mm_srli_si128(_mm_andnot_si128(lowHalf, halves), 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), joined);
    }
    return x;
}
#endif

// A 32-bit row as blue, green, red, then zeros up to the next four bytes.
void toBmpRow(const uchar* in, uchar* out, int width, qsizetype rowBytes)
{
    std::fill(out + qsizetype(width) * 3, out + rowBytes, uchar(0));
    int x = 0;
#ifdef __SSE2__
    x = toBmpPixelsBySse2(in, out, width);
    in += 4 * x;
    out += 3 * x;
#endif
    // The bytes of 0xffRRGGBB as memory holds them.
    constexpr bool little = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    constexpr int blue = little ? 0 : 3, green = little ? 1 : 2, red = little ? 2 : 1;
    for (; x < width; ++x, in += 4, out += 3) {
        out[0] = in[blue];
        out[1] = in[green];
        out[2] = in[red];
    }
}

// `count` of the file's rows from `firstFileRow` (file rows run from the
// picture's bottom up), one after another.
void toBmpRows(const QImage& picture, int firstFileRow, int count, uchar* out, qsizetype rowBytes)
{
    for (int r = 0; r < count; ++r)
        toBmpRow(picture.constScanLine(picture.height() - 1 - firstFileRow - r), out + r * rowBytes,
            picture.width(), rowBytes);
}

qsizetype bmpRowBytes(const QImage& picture) { return (qsizetype(picture.width()) * 3 + 3) & ~qsizetype(3); }

bool writeAt(int fd, const char* bytes, qsizetype size, off_t at)
{
    while (size > 0) {
        const ssize_t written = pwrite(fd, bytes, size_t(size), at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= written;
        at += written;
    }
    return true;
}

// The file's rows in bands of about half a MiB, made by helper threads
// into a ring of buffers. A helper reuses a buffer only once the caller's
// thread has written the band it held.
class BmpBands {
public:
    BmpBands(const QImage& picture, qsizetype rowBytes)
        : picture_(picture),
          rowBytes_(rowBytes),
          bandRows_(int(std::clamp<qsizetype>((qsizetype(1) << 19) / rowBytes, 1, picture.height()))),
          count_((picture.height() + bandRows_ - 1) / bandRows_)
    {
        // The caller's thread keeps a processor of its own for the writing,
        // which sets the pace: on tmpfs and memory files more helpers gain
        // nothing, and one preempted writer loses more.
        const int helpers = std::clamp(UsableProcessors() - 1, 1, std::min(3, count_));
        for (int i = 0; i < 2 * helpers; ++i)
            ring_.push_back({QByteArray(rowBytes_ * bandRows_, Qt::Uninitialized), -1});
        for (int i = 0; i < helpers; ++i) {
            try {
                helpers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // fewer helpers; without any, the caller's thread makes each band
            }
        }
    }

    ~BmpBands()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        for (std::thread& helper : helpers_)
            helper.join();
    }

    int count() const { return count_; }

    // Band b's bytes once made; valid until written(b).
    QByteArrayView waitFor(int band)
    {
        Slot& slot = slotOf(band);
        if (helpers_.empty()) {
            make(slot, band);
        } else {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return slot.band == band; });
        }
        return QByteArrayView(slot.bytes).first(rowBytes_ * rowsIn(band));
    }

    void written(int band)
    {
        {
            std::lock_guard lock(mutex_);
            written_ = band + 1;
        }
        changed_.notify_all();
    }

private:
    struct Slot {
        QByteArray bytes;
        int band;  // the band it holds, -1 for none
    };

    Slot& slotOf(int band) { return ring_[size_t(band) % ring_.size()]; }
    int rowsIn(int band) const { return std::min(bandRows_, picture_.height() - band * bandRows_); }

    void work()
    {
        for (int band = next_++; band < count_; band = next_++) {
            Slot& slot = slotOf(band);
            {
                // The band this buffer held before must be in the file.
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopped_ || written_ + int(ring_.size()) > band; });
                if (stopped_)
                    return;
            }
            make(slot, band);
            changed_.notify_all();
        }
    }

    void make(Slot& slot, int band)
    {
        toBmpRows(
            picture_, band * bandRows_, rowsIn(band), reinterpret_cast<uchar*>(slot.bytes.data()), rowBytes_);
        std::lock_guard lock(mutex_);
        slot.band = band;
    }

    const QImage& picture_;
    const qsizetype rowBytes_;
    const int bandRows_;
    const int count_;
    std::vector<Slot> ring_;
    std::atomic<int> next_ = 0;
    int written_ = 0;
    bool stopped_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> helpers_;
};

}  // namespace

bool WriteBmp(QFileDevice& file, const QImage& picture)
{
    const qsizetype rowBytes = bmpRowBytes(picture);
    if (file.write(bmpHeaders(picture, rowBytes)) != 54)
        return false;
    BmpBands bands(picture, rowBytes);
    for (int band = 0; band < bands.count(); ++band) {
        const QByteArrayView bytes = bands.waitFor(band);
        if (file.write(bytes.data(), bytes.size()) != bytes.size())
            return false;
        bands.written(band);
    }
    return true;
}

bool StartBmp(int fd, const QImage& picture)
{
    const qsizetype rowBytes = bmpRowBytes(picture);
    const QByteArray headers = bmpHeaders(picture, rowBytes);
    return ftruncate(fd, off_t(headers.size() + rowBytes * picture.height())) == 0 &&
        writeAt(fd, headers.constData(), headers.size(), 0);
}

bool StoreBmpRows(int fd, const QImage& picture, int from, int to, QByteArray& scratch)
{
    if (to <= from)
        return true;
    const qsizetype rowBytes = bmpRowBytes(picture);
    const int firstFileRow = picture.height() - to;
    scratch.resize(rowBytes * (to - from));
    toBmpRows(picture, firstFileRow, to - from, reinterpret_cast<uchar*>(scratch.data()), rowBytes);
    return writeAt(fd, scratch.constData(), scratch.size(), off_t(54 + rowBytes * firstFileRow));
}

}  // namespace Runtime
