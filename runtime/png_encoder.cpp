#include "png_encoder.h"

#include "deflate_writer.h"

#include <QBuffer>
#include <QImageWriter>

#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// A row of RGB bytes with zeros in front, so that the pixel left of the
// first one reads as zero, as PNG's filters want, without a special case.
class PaddedRow {
public:
    explicit PaddedRow(qsizetype bytes) : bytes_(kPad + bytes) { }
    unsigned char* data() { return bytes_.data() + kPad; }
    const unsigned char* data() const { return bytes_.data() + kPad; }

private:
    static constexpr qsizetype kPad = 16;
    std::vector<unsigned char> bytes_;
};

// What a filtered row's differences look like: how many are zero, and how
// many are one up or down, as on gradients.
struct Residuals {
    qsizetype zeros = 0;
    qsizetype ones = 0;
    Residuals& operator+=(const Residuals& other)
    {
        zeros += other.zeros;
        ones += other.ones;
        return *this;
    }
};

struct FilteredRows {
    std::vector<unsigned char> sub, up, paeth;
    explicit FilteredRows(qsizetype bytes) : sub(bytes), up(bytes), paeth(bytes) { }
};

struct FilterSums {
    long sub = 0, up = 0, paeth = 0;
};

inline unsigned char paethPredictor(int left, int up, int upLeft)
{
    const int toLeft = std::abs(up - upLeft), toUp = std::abs(left - upLeft),
              toUpLeft = std::abs(left + up - 2 * upLeft);
    const int upOrUpLeft = toUp <= toUpLeft ? up : upLeft;
    return uchar(toLeft <= toUp && toLeft <= toUpLeft ? left : upOrUpLeft);
}

inline int magnitude(unsigned char residual) { return std::abs(int(static_cast<signed char>(residual))); }

// What a difference counts for in the choice of filter: its magnitude, up
// to a cap. Text's differences are few but large, and deflate pays for
// how many there are more than for how large: there counting each as at
// most 4 leaves 1.5 % smaller files than the plain sum, which suits
// gradients and photos best.
constexpr int kUncapped = 128, kTextCap = 4;

// The three filters of one stretch of bytes, scalar, for the tail and
// where there is no SSE2.
void filterBytes(const unsigned char* row, const unsigned char* above, qsizetype from, qsizetype to, int cap,
    FilteredRows& f, FilterSums& sums)
{
    for (qsizetype i = from; i < to; ++i) {
        f.sub[i] = uchar(row[i] - row[i - 3]);
        f.up[i] = uchar(row[i] - above[i]);
        f.paeth[i] = uchar(row[i] - paethPredictor(row[i - 3], above[i], above[i - 3]));
        sums.sub += std::min(magnitude(f.sub[i]), cap);
        sums.up += std::min(magnitude(f.up[i]), cap);
        sums.paeth += std::min(magnitude(f.paeth[i]), cap);
    }
}

#ifdef __SSE2__
// Sixteen bytes' magnitudes as signed differences, capped, summed into
// two lanes.
inline __m128i sumOfMagnitudes(__m128i residuals, __m128i cap)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_sad_epu8(_mm_min_epu8(_mm_min_epu8(residuals, _mm_sub_epi8(zero, residuals)), cap), zero);
}

// Paeth's choice for eight bytes widened to 16 bits; the encoder knows all
// three neighbours, so every byte is independent.
inline __m128i paethOfHalf(__m128i left, __m128i up, __m128i upLeft)
{
    const __m128i upLessCorner = _mm_sub_epi16(up, upLeft), leftLessCorner = _mm_sub_epi16(left, upLeft);
    const __m128i sum = _mm_add_epi16(upLessCorner, leftLessCorner);
    const __m128i toLeft = _mm_max_epi16(upLessCorner, _mm_sub_epi16(_mm_setzero_si128(), upLessCorner));
    const __m128i toUp = _mm_max_epi16(leftLessCorner, _mm_sub_epi16(_mm_setzero_si128(), leftLessCorner));
    const __m128i toUpLeft = _mm_max_epi16(sum, _mm_sub_epi16(_mm_setzero_si128(), sum));
    const __m128i notLeft = _mm_or_si128(_mm_cmpgt_epi16(toLeft, toUp), _mm_cmpgt_epi16(toLeft, toUpLeft));
    const __m128i notUp = _mm_cmpgt_epi16(toUp, toUpLeft);
    const __m128i upOrUpLeft = _mm_or_si128(_mm_andnot_si128(notUp, up), _mm_and_si128(notUp, upLeft));
    return _mm_or_si128(_mm_andnot_si128(notLeft, left), _mm_and_si128(notLeft, upOrUpLeft));
}

inline __m128i paethPredictors(__m128i left, __m128i up, __m128i upLeft)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = paethOfHalf(
        _mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(up, zero), _mm_unpacklo_epi8(upLeft, zero));
    const __m128i high = paethOfHalf(
        _mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(up, zero), _mm_unpackhi_epi8(upLeft, zero));
    return _mm_packus_epi16(low, high);
}

inline __m128i load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline long lanesSum(__m128i v)
{
    return long(_mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

// The three filters of the whole row, sixteen bytes at a time.
FilterSums filterAll(
    const unsigned char* row, const unsigned char* above, qsizetype bytes, int cap, FilteredRows& f)
{
    const __m128i capped = _mm_set1_epi8(char(cap));
    __m128i bySub = _mm_setzero_si128(), byUp = bySub, byPaeth = bySub;
    qsizetype i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i here = load(row + i), left = load(row + i - 3), up = load(above + i),
                      upLeft = load(above + i - 3);
        const __m128i sub = _mm_sub_epi8(here, left), vertical = _mm_sub_epi8(here, up),
                      paeth = _mm_sub_epi8(here, paethPredictors(left, up, upLeft));
        store(f.sub.data() + i, sub);
        store(f.up.data() + i, vertical);
        store(f.paeth.data() + i, paeth);
        bySub = _mm_add_epi64(bySub, sumOfMagnitudes(sub, capped));
        byUp = _mm_add_epi64(byUp, sumOfMagnitudes(vertical, capped));
        byPaeth = _mm_add_epi64(byPaeth, sumOfMagnitudes(paeth, capped));
    }
    FilterSums sums{lanesSum(bySub), lanesSum(byUp), lanesSum(byPaeth)};
    filterBytes(row, above, i, bytes, cap, f, sums);
    return sums;
}

Residuals residualsOf(const unsigned char* residuals, qsizetype bytes)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    __m128i zeros = zero, ones = zero;
    qsizetype i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i r = load(residuals + i);
        const __m128i size = _mm_min_epu8(r, _mm_sub_epi8(zero, r));
        zeros = _mm_add_epi64(zeros, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(r, zero), one), zero));
        ones = _mm_add_epi64(ones, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(size, one), one), zero));
    }
    Residuals counted{lanesSum(zeros), lanesSum(ones)};
    for (; i < bytes; ++i) {
        counted.zeros += residuals[i] == 0;
        counted.ones += magnitude(residuals[i]) == 1;
    }
    return counted;
}

#else
FilterSums filterAll(
    const unsigned char* row, const unsigned char* above, qsizetype bytes, int cap, FilteredRows& f)
{
    FilterSums sums;
    filterBytes(row, above, 0, bytes, cap, f, sums);
    return sums;
}

Residuals residualsOf(const unsigned char* residuals, qsizetype bytes)
{
    Residuals counted;
    for (qsizetype i = 0; i < bytes; ++i) {
        counted.zeros += residuals[i] == 0;
        counted.ones += magnitude(residuals[i]) == 1;
    }
    return counted;
}
#endif

// Filters one row of RGB bytes against the row above (zeros above the
// first; both padded in front) with the filter whose differences sum
// smallest, the usual PNG heuristic, into out (type byte first).
Residuals filterRow(const unsigned char* row, const unsigned char* above, qsizetype bytes, int cap,
    FilteredRows& f, unsigned char* out)
{
    const FilterSums sums = filterAll(row, above, bytes, cap, f);
    const unsigned char* best = f.paeth.data();
    out[0] = kPaeth;
    if (sums.sub < sums.paeth && sums.sub <= sums.up)
        best = f.sub.data(), out[0] = kSub;
    else if (sums.up < sums.paeth)
        best = f.up.data(), out[0] = kUp;
    std::memcpy(out + 1, best, size_t(bytes));
    return residualsOf(out + 1, bytes);
}

// How rows are deflated, by what their filtered bytes look like: photos
// by zlib's Huffman coding alone (matching finds little in them and costs
// time), a photo beside flat parts by run-length matching, drawn screens
// and gradients by our own matcher (deflate_writer.h), which finds more
// in them in less time than zlib, and text beside a photo, whose dense
// non-zero bytes make ours slow, by zlib's level 4. The kind is the share
// of a group's filtered bytes that are zero; a drawn group is a gradient
// when most of its other bytes are one up or down. The figures behind the
// choices: bench/png/README.md.
enum class Rows { Photo, PhotoLike, Detailed, Drawn, Gradient };

Rows kindOf(const Residuals& residuals, qsizetype bytes)
{
    if (residuals.zeros * 20 < bytes * 9)
        return Rows::Photo;
    if (residuals.zeros * 4 < bytes * 3)
        return Rows::PhotoLike;
    if (residuals.zeros * 25 < bytes * 22)
        return Rows::Detailed;
    return residuals.ones * 2 >= bytes - residuals.zeros ? Rows::Gradient : Rows::Drawn;
}

bool byOurDeflate(Rows kind) { return kind == Rows::Drawn || kind == Rows::Gradient; }
bool drawn(Rows kind) { return kind == Rows::Detailed || kind == Rows::Drawn; }

// How zlib deflates the other rows.
struct ZlibWay {
    int level;
    int strategy;
    bool operator==(const ZlibWay& other) const { return level == other.level && strategy == other.strategy; }
};
constexpr ZlibWay kHuffmanOnly = {1, Z_HUFFMAN_ONLY}, kRunLength = {1, Z_RLE},
                  kUsual = {4, Z_DEFAULT_STRATEGY};

ZlibWay zlibWayFor(Rows kind)
{
    if (kind == Rows::Photo)
        return kHuffmanOnly;
    return kind == Rows::PhotoLike ? kRunLength : kUsual;
}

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
          stream_(kHistory + (rowBytes_ + 1) * kGroupRows),
          compressed_(kChunkLimit)
    {
    }

    void run()
    {
        if (deflateInit2(&z_, zlibWay_.level, Z_DEFLATED, -15, 8, zlibWay_.strategy) != Z_OK) {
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
            // Rows are filtered as the group before them was deflated.
            const Residuals residuals = filterGroup(row, rows, drawn(current_) ? kTextCap : kUncapped);
            row += rows;
            const qsizetype size = rows * (rowBytes_ + 1);
            band_.adler = adler32_z(band_.adler, group(), size_t(size));
            band_.rawSize += size;
            current_ = kindOf(residuals, rows * rowBytes_);
            const bool lastGroup = row >= end;
            if (byOurDeflate(current_))
                deflateOurs(size, lastGroup);
            else
                deflateByZlib(size, lastGroup);
            keepHistory(size);
        }
        flushChunk();
        deflateEnd(&z_);
    }

private:
    // Our matcher's groups and zlib's share one stream: each hands over on
    // a byte, and zlib is told what ours compressed, to match back into.
    static constexpr qsizetype kHistory = 32768;

    const QRgb* scanLine(int row) const { return reinterpret_cast<const QRgb*>(picture_.constScanLine(row)); }
    unsigned char* group() { return stream_.data() + kHistory; }

    Residuals filterGroup(int firstRow, int rows, int cap)
    {
        Residuals residuals;
        for (int i = 0; i < rows; ++i) {
            toRgb(scanLine(firstRow + i), picture_.width(), row_.data());
            residuals += filterRow(
                row_.data(), above_.data(), rowBytes_, cap, filters_, group() + i * (rowBytes_ + 1));
            std::swap(row_, above_);
        }
        return residuals;
    }

    // The last 32 KiB of the band's filtered bytes, just before the next
    // group's place.
    void keepHistory(qsizetype size)
    {
        const qsizetype kept = std::min(kHistory, history_ + size);
        std::memmove(stream_.data() + kHistory - kept, group() + size - kept, size_t(kept));
        history_ = kept;
    }

    void deflateOurs(qsizetype size, bool lastGroup)
    {
        if (zlibPending_)
            deflateGroup(0, Z_SYNC_FLUSH);
        writer_.compress(group() - history_, history_, size);
        if (lastGroup)
            writer_.endOnByte(band_.last);
        putCompressed(writer_.takeBytes());
    }

    void deflateByZlib(qsizetype size, bool lastGroup)
    {
        const ZlibWay wanted = zlibWayFor(current_);
        if (resumeZlib(wanted) && (wanted == zlibWay_ || switchTo(wanted)))
            deflateGroup(size, !lastGroup ? Z_NO_FLUSH : band_.last ? Z_FINISH : Z_SYNC_FLUSH);
    }

    // zlib starts afresh after our groups, the way wanted, with the bytes
    // before as its dictionary.
    bool resumeZlib(const ZlibWay& wanted)
    {
        if (!writer_.midStream())
            return true;
        writer_.endOnByte(false);
        putCompressed(writer_.takeBytes());
        if (deflateReset(&z_) != Z_OK || !switchTo(wanted) ||
            deflateSetDictionary(&z_, group() - history_, uInt(history_)) != Z_OK) {
            band_.failed = true;
            return false;
        }
        return true;
    }

    void putCompressed(const std::vector<unsigned char>& bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            if (z_.avail_out == 0)
                flushChunk();
            const size_t n = std::min<size_t>(z_.avail_out, bytes.size() - done);
            std::memcpy(z_.next_out, bytes.data() + done, n);
            z_.next_out += n;
            z_.avail_out -= uInt(n);
            done += n;
        }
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
    bool switchTo(const ZlibWay& wanted)
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const int status = deflateParams(&z_, wanted.level, wanted.strategy);
            if (status == Z_OK) {
                zlibWay_ = wanted;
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
        z_.next_in = group();
        z_.avail_in = uInt(size);
        zlibPending_ = mode == Z_NO_FLUSH;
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
    FilteredRows filters_;
    PaddedRow row_, above_;
    std::vector<unsigned char> stream_;  // the history, then the group
    qsizetype history_ = 0;
    std::vector<unsigned char> compressed_;
    z_stream z_{};
    Rows current_ = Rows::PhotoLike;  // the last group's
    ZlibWay zlibWay_ = kRunLength;
    bool zlibPending_ = false;  // bytes given to zlib and not yet flushed
    DeflateWriter writer_;
};

// Bands of 128 rows and a few more. A band starts without the rows before
// it to match into, which costs a little; but the last bands are
// compressed while other threads have nothing left to do, and small bands
// keep that tail short.
std::vector<Band> splitIntoBands(int height)
{
    const int count = std::max(1, height / 128);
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
        : picture_(picture), bands_(splitIntoBands(picture.height()))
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

PngOutcome writeBands(const QImage& picture, Encoding& encoding, const PngSink& sink)
{
    if (!put(sink, fileStart(picture)))
        return PngOutcome::SinkRefused;
    uLong adler = 1;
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
    PngOutcome outcome;
    {
        Encoding encoding(picture, UsableProcessors());
        outcome = writeBands(picture, encoding, sink);
    }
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
