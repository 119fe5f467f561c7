#include "png_encoder.h"

#include <QBuffer>
#include <QImageWriter>

#include <zlib.h>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace Runtime {

namespace {

void putBigEndian(unsigned char* out, uint32_t value)
{
    out[0] = uchar(value >> 24);
    out[1] = uchar(value >> 16);
    out[2] = uchar(value >> 8);
    out[3] = uchar(value);
}

void appendChunk(QByteArray& out, const char type[4], const unsigned char* data, qsizetype size)
{
    unsigned char length[4];
    putBigEndian(length, uint32_t(size));
    out.append(reinterpret_cast<const char*>(length), 4);
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), size);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size > 0)  // a null buffer would ask zlib for its starting value instead
        crc = crc32(crc, data, uInt(size));
    unsigned char sum[4];
    putBigEndian(sum, uint32_t(crc));
    out.append(reinterpret_cast<const char*>(sum), 4);
}

// The row's RGB bytes, from pixels of 0xffRRGGBB.
void toRgb(const QRgb* pixels, int width, unsigned char* out)
{
    for (int x = 0; x < width; ++x) {
        out[3 * x] = uchar(qRed(pixels[x]));
        out[3 * x + 1] = uchar(qGreen(pixels[x]));
        out[3 * x + 2] = uchar(qBlue(pixels[x]));
    }
}

// The filters tried on every row, with their PNG numbers. Average and
// None were tried as well and were almost never the smallest on screens.
constexpr unsigned char kSub = 1, kUp = 2, kPaeth = 4;

struct RowFilters {
    std::vector<unsigned char> sub, up, paeth;
    explicit RowFilters(qsizetype bytes) : sub(bytes), up(bytes), paeth(bytes) { }
};

// Written without branches, so that the compiler does many bytes at once.
inline unsigned char paethPredictor(int left, int up, int upLeft)
{
    const int toLeft = std::abs(up - upLeft), toUp = std::abs(left - upLeft),
              toUpLeft = std::abs(left + up - 2 * upLeft);
    const int upOrUpLeft = toUp <= toUpLeft ? up : upLeft;
    return uchar(toLeft <= toUp && toLeft <= toUpLeft ? left : upOrUpLeft);
}

long sumOfMagnitudes(const unsigned char* residuals, qsizetype bytes)
{
    long sum = 0;
    for (qsizetype i = 0; i < bytes; ++i)
        sum += std::abs(int(static_cast<signed char>(residuals[i])));
    return sum;
}

qsizetype zerosIn(const unsigned char* bytes, qsizetype count)
{
    qsizetype zeros = 0;
    for (qsizetype i = 0; i < count; ++i)
        zeros += bytes[i] == 0;
    return zeros;
}

// Filters one row of RGB bytes against the row above (zeros above the
// first) with the filter whose differences sum smallest, the usual PNG
// heuristic, into out (type byte first). Returns how many of the
// differences are zero.
qsizetype filterRow(
    const unsigned char* row, const unsigned char* above, qsizetype bytes, RowFilters& f, unsigned char* out)
{
    unsigned char* __restrict sub = f.sub.data();
    unsigned char* __restrict up = f.up.data();
    unsigned char* __restrict paeth = f.paeth.data();
    const qsizetype head = std::min<qsizetype>(3, bytes);
    for (qsizetype i = 0; i < head; ++i) {
        sub[i] = row[i];
        paeth[i] = uchar(row[i] - above[i]);
    }
    for (qsizetype i = head; i < bytes; ++i) {
        sub[i] = uchar(row[i] - row[i - 3]);
        paeth[i] = uchar(row[i] - paethPredictor(row[i - 3], above[i], above[i - 3]));
    }
    for (qsizetype i = 0; i < bytes; ++i)
        up[i] = uchar(row[i] - above[i]);
    const long bySub = sumOfMagnitudes(sub, bytes), byUp = sumOfMagnitudes(up, bytes),
               byPaeth = sumOfMagnitudes(paeth, bytes);
    const unsigned char* best = paeth;
    out[0] = kPaeth;
    if (bySub < byPaeth && bySub <= byUp)
        best = sub, out[0] = kSub;
    else if (byUp < byPaeth)
        best = up, out[0] = kUp;
    std::memcpy(out + 1, best, size_t(bytes));
    return zerosIn(out + 1, bytes);
}

// How rows are deflated, measured on 3840x2160 screens. Photo-like: with
// run-length matching 7.1 MB, at level 1 9.3 MB in more time, at level 6
// 8.2 MB in 14 times the time. Text and windows: level 7 1.38 MB, level 1
// 1.47 MB, run-length 1.74 MB. Gradients with flat windows: level 7
// 0.76 MB, level 6 0.81 MB, run-length 0.90 MB, level 1 1.37 MB, at about
// four times level 1's time. A group of rows counts as drawn when at least
// three quarters of its filtered bytes are zero (photos: about 0.4; drawn
// screens: above 0.9).
struct Deflating {
    int level;
    int strategy;
};
constexpr Deflating kPhotoLike = {1, Z_RLE};
constexpr Deflating kDrawn = {7, Z_DEFAULT_STRATEGY};

bool looksDrawn(qsizetype zeros, qsizetype bytes) { return zeros * 4 >= bytes * 3; }

constexpr int kGroupRows = 16;
constexpr qsizetype kChunkLimit = 256 * 1024;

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
    bool done = false;
};

class BandDeflater {
public:
    BandDeflater(const QImage& picture, Band& band, const std::atomic<bool>& abandoned)
        : picture_(picture),
          band_(band),
          abandoned_(abandoned),
          rowBytes_(qsizetype(picture.width()) * 3),
          filters_(rowBytes_),
          row_(rowBytes_),
          above_(rowBytes_),
          group_((rowBytes_ + 1) * kGroupRows),
          compressed_(kChunkLimit)
    {
    }

    void run()
    {
        current_ = kPhotoLike;
        if (deflateInit2(&z_, current_.level, Z_DEFLATED, -15, 8, current_.strategy) != Z_OK) {
            band_.failed = true;
            return;
        }
        z_.next_out = compressed_.data();
        z_.avail_out = uInt(compressed_.size());
        if (band_.firstRow > 0)
            toRgb(scanLine(band_.firstRow - 1), picture_.width(), above_.data());
        const int end = band_.firstRow + band_.rows;
        for (int row = band_.firstRow; row < end && !band_.failed && !abandoned_;) {
            const int rows = std::min(kGroupRows, end - row);
            const qsizetype zeros = filterGroup(row, rows);
            row += rows;
            const qsizetype size = rows * (rowBytes_ + 1);
            band_.adler = adler32(band_.adler, group_.data(), uInt(size));
            band_.rawSize += size;
            const Deflating wanted = looksDrawn(zeros, rows * rowBytes_) ? kDrawn : kPhotoLike;
            if (wanted.strategy != current_.strategy && !switchTo(wanted))
                break;
            deflateGroup(size, row < end ? Z_NO_FLUSH : band_.last ? Z_FINISH : Z_SYNC_FLUSH);
        }
        flushChunk();
        deflateEnd(&z_);
    }

private:
    const QRgb* scanLine(int row) const { return reinterpret_cast<const QRgb*>(picture_.constScanLine(row)); }

    qsizetype filterGroup(int firstRow, int rows)
    {
        qsizetype zeros = 0;
        for (int i = 0; i < rows; ++i) {
            toRgb(scanLine(firstRow + i), picture_.width(), row_.data());
            zeros += filterRow(
                row_.data(), above_.data(), rowBytes_, filters_, group_.data() + i * (rowBytes_ + 1));
            std::swap(row_, above_);
        }
        return zeros;
    }

    void flushChunk()
    {
        const qsizetype size = qsizetype(compressed_.size()) - z_.avail_out;
        if (size > 0)
            appendChunk(band_.chunks, "IDAT", compressed_.data(), size);
        z_.next_out = compressed_.data();
        z_.avail_out = uInt(compressed_.size());
    }

    // zlib ends the block made so far before it changes how it matches; it
    // asks for room again until that block is out.
    bool switchTo(const Deflating& wanted)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const int status = deflateParams(&z_, wanted.level, wanted.strategy);
            if (status == Z_OK) {
                current_ = wanted;
                return true;
            }
            if (status != Z_BUF_ERROR)
                break;
            flushChunk();
        }
        band_.failed = true;
        return false;
    }

    void deflateGroup(qsizetype size, int mode)
    {
        z_.next_in = group_.data();
        z_.avail_in = uInt(size);
        for (;;) {
            const int status = deflate(&z_, mode);
            if (status == Z_STREAM_ERROR) {
                band_.failed = true;
                return;
            }
            if (z_.avail_out == 0) {
                flushChunk();
                continue;
            }
            if (z_.avail_in == 0 && (mode != Z_FINISH || status == Z_STREAM_END))
                return;
        }
    }

    const QImage& picture_;
    Band& band_;
    const std::atomic<bool>& abandoned_;
    const qsizetype rowBytes_;
    RowFilters filters_;
    std::vector<unsigned char> row_, above_, group_, compressed_;
    z_stream z_{};
    Deflating current_ = kPhotoLike;
};

// Bands of at least 128 rows, about two for each processor so that a
// thread that drew photo-like rows does not hold up the rest.
std::vector<Band> splitIntoBands(int height, int processors)
{
    const int count = std::clamp(height / 128, 1, 2 * processors);
    std::vector<Band> bands(count);
    for (int i = 0; i < count; ++i) {
        bands[i].firstRow = int(qint64(height) * i / count);
        bands[i].rows = int(qint64(height) * (i + 1) / count) - bands[i].firstRow;
        bands[i].last = i == count - 1;
    }
    return bands;
}

// Helper threads take bands in order; the caller's thread hands each
// finished band to the sink, in order, and frees it.
class Encoding {
public:
    Encoding(const QImage& picture, int processors)
        : picture_(picture), bands_(splitIntoBands(picture.height(), processors))
    {
        const int threads = std::min<int>(processors, int(bands_.size()));
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }

    ~Encoding()
    {
        abandoned_ = true;
        for (std::thread& worker : workers_)
            worker.join();
    }

    // The next band in order once it is done; null when it failed.
    Band* waitForBand(size_t index)
    {
        std::unique_lock lock(mutex_);
        doneChanged_.wait(lock, [&] { return bands_[index].done; });
        return bands_[index].failed ? nullptr : &bands_[index];
    }

    size_t bandCount() const { return bands_.size(); }

private:
    void work()
    {
        for (size_t i = next_++; i < bands_.size(); i = next_++) {
            if (abandoned_) {
                markDone(bands_[i], true);
                continue;
            }
            BandDeflater(picture_, bands_[i], abandoned_).run();
            markDone(bands_[i], bands_[i].failed || abandoned_);
        }
    }

    void markDone(Band& band, bool failed)
    {
        std::lock_guard lock(mutex_);
        band.failed = failed;
        band.done = true;
        doneChanged_.notify_all();
    }

    const QImage& picture_;
    std::vector<Band> bands_;
    std::atomic<size_t> next_ = 0;
    std::atomic<bool> abandoned_ = false;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    std::vector<std::thread> workers_;
};

QByteArray encodeWithQt(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    return writer.write(picture) ? bytes : QByteArray();
}

QByteArray fileStart(const QImage& picture)
{
    QByteArray start("\x89PNG\r\n\x1a\n", 8);
    unsigned char header[13];
    putBigEndian(header, uint32_t(picture.width()));
    putBigEndian(header + 4, uint32_t(picture.height()));
    std::memcpy(
        header + 8, "\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
    appendChunk(start, "IHDR", header, 13);
    const unsigned char zlibHeader[2] = {0x78, 0x01};  // deflate, 32 KiB window
    appendChunk(start, "IDAT", zlibHeader, 2);
    return start;
}

QByteArray fileEnd(uLong adler)
{
    QByteArray end;
    unsigned char trailer[4];
    putBigEndian(trailer, uint32_t(adler));
    appendChunk(end, "IDAT", trailer, 4);
    appendChunk(end, "IEND", nullptr, 0);
    return end;
}

bool put(const PngSink& sink, const QByteArray& bytes) { return sink(bytes.constData(), bytes.size()); }

PngOutcome encodeOpaque(const QImage& picture, const PngSink& sink)
{
    if (!put(sink, fileStart(picture)))
        return PngOutcome::SinkRefused;
    uLong adler = 1;
    Encoding encoding(picture, UsableProcessors());
    for (size_t i = 0; i < encoding.bandCount(); ++i) {
        Band* band = encoding.waitForBand(i);
        if (!band)
            return PngOutcome::NoMemory;
        if (!put(sink, band->chunks))
            return PngOutcome::SinkRefused;
        band->chunks = QByteArray();
        adler = adler32_combine(adler, band->adler, z_off_t(band->rawSize));
    }
    return put(sink, fileEnd(adler)) ? PngOutcome::Written : PngOutcome::SinkRefused;
}

}  // namespace

int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1u, std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

PngOutcome EncodePngTo(const QImage& source, const PngSink& sink)
{
    if (source.isNull())
        return PngOutcome::NoMemory;
    if (source.hasAlphaChannel()) {
        const QByteArray png = encodeWithQt(source);
        if (png.isEmpty())
            return PngOutcome::NoMemory;
        return put(sink, png) ? PngOutcome::Written : PngOutcome::SinkRefused;
    }
    const QImage picture =
        source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
    if (picture.isNull())
        return PngOutcome::NoMemory;
    const PngOutcome outcome = encodeOpaque(picture, sink);
    // The helper threads' buffers went to arenas of their own, which keep
    // freed memory resident; a screen-sized picture's worth would stay.
    malloc_trim(0);
    return outcome;
}

QByteArray EncodePng(const QImage& picture)
{
    QByteArray png;
    const PngOutcome outcome = EncodePngTo(picture, [&png](const char* data, qsizetype size) {
        png.append(data, size);
        return true;
    });
    return outcome == PngOutcome::Written ? png : QByteArray();
}

}  // namespace Runtime
