// Our deflate blocks, inflated by zlib: the bytes come back exactly, from
// data of every shape the encoder may meet, given in pieces that match
// back into what came before, with the stream ended both ways.
#include "runtime/deflate_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Inflates a raw deflate stream; empty unless it ends exactly at its last
// block.
Bytes inflated(const Bytes& stream, size_t expected)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return {};
    Bytes out(expected + 64);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : Bytes();
}

// Sparse steps of one up or down on zeros, as a gradient's rows filter.
Bytes sparseSteps(size_t size, std::mt19937& random)
{
    Bytes bytes(size, 0);
    for (size_t i = 0; i < size; ++i)
        if (random() % 18 == 0)
            bytes[i] = random() % 2 ? 0x01 : 0xff;
    return bytes;
}

Bytes noise(size_t size, std::mt19937& random)
{
    Bytes bytes(size);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

// A pattern that repeats from exactly the window's far end.
Bytes repeatAtTheWindowsEnd(size_t, std::mt19937& random)
{
    Bytes bytes = noise(32768, random);
    bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 5000);
    return bytes;
}

struct Case {
    const char* name;
    std::function<Bytes(size_t, std::mt19937&)> make;
    size_t size;
    size_t piece;  // bytes given to each compress call
};

}  // namespace

TEST(DeflateWriter, EveryShapeOfDataInflatesToItself)
{
    const Case cases[] = {
        {"sparse steps in rows' worth", sparseSteps, 600000, 11521 * 16},
        {"sparse steps in small pieces", sparseSteps, 70000, 301},
        {"all zero", [](size_t size, std::mt19937&) { return Bytes(size, 0); }, 100000, 40000},
        {"one byte", [](size_t, std::mt19937&) { return Bytes{7}; }, 1, 1},
        {"noise", noise, 50000, 20000},
        {"repeat at the window's end", repeatAtTheWindowsEnd, 0, 32768},
    };
    for (const Case& c : cases)
        for (const bool final : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (final ? ", ended last" : ", ended on a byte"));
            std::mt19937 random(11);
            const Bytes data = c.make(c.size, random);
            Runtime::DeflateWriter deflater;
            Bytes stream;
            for (size_t at = 0; at < data.size(); at += c.piece) {
                const int64_t piece = int64_t(std::min(c.piece, data.size() - at));
                deflater.compress(data.data(), int64_t(at), piece);
                const Bytes bytes = deflater.takeBytes();
                stream.insert(stream.end(), bytes.begin(), bytes.end());
            }
            EXPECT_TRUE(deflater.midStream());
            deflater.endOnByte(final);
            EXPECT_FALSE(deflater.midStream());
            const Bytes end = deflater.takeBytes();
            stream.insert(stream.end(), end.begin(), end.end());
            if (!final) {
                // What follows a stream ended on a byte: the last block.
                stream.insert(stream.end(), {0x03, 0x00});
            }
            EXPECT_EQ(inflated(stream, data.size()), data);
        }
}

TEST(DeflateWriter, GradientStepsCompressFarBelowZlibsUsualLevel)
{
    // What it is for: rows of sparse steps that repeat from row to row,
    // shifted a little, as a diagonal gradient's rows do.
    std::mt19937 random(3);
    const size_t row = 3000;
    Bytes first = sparseSteps(row, random), data;
    for (int y = 0; y < 64; ++y) {
        Bytes shifted(row, 0);
        for (size_t x = 0; x < row; ++x)
            shifted[x] = first[(x + size_t(y / 2) * 3) % row];
        data.insert(data.end(), shifted.begin(), shifted.end());
    }
    Runtime::DeflateWriter deflater;
    deflater.compress(data.data(), 0, int64_t(data.size()));
    deflater.endOnByte(true);
    const Bytes ours = deflater.takeBytes();
    ASSERT_EQ(inflated(ours, data.size()), data);
    uLongf zlibSize = compressBound(uLong(data.size()));
    Bytes zlibs(zlibSize);
    ASSERT_EQ(compress2(zlibs.data(), &zlibSize, data.data(), uLong(data.size()), 6), Z_OK);
    EXPECT_LT(ours.size(), zlibSize);
}

TEST(DeflateWriter, CodesFitDeflatesLimitAndAreComplete)
{
    // Counts that grow as the Fibonacci numbers make a Huffman code 29
    // deep; deflate allows 15 bits, and 7 for the code lengths' code.
    std::vector<uint32_t> fibonacci(30);
    fibonacci[0] = fibonacci[1] = 1;
    for (size_t i = 2; i < fibonacci.size(); ++i)
        fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    struct Case {
        std::vector<uint32_t> frequencies;
        int limit;
    };
    const Case cases[] = {{fibonacci, 15}, {{fibonacci.begin(), fibonacci.begin() + 19}, 7},
        {{5, 5, 5, 5}, 15}, {{0, 0, 9, 0}, 15}, {{0, 0, 0}, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequencies.size());
        const std::vector<uint8_t> lengths = Runtime::HuffmanCodeLengths(c.frequencies, c.limit);
        ASSERT_EQ(lengths.size(), c.frequencies.size());
        uint64_t kraft = 0;
        int coded = 0;
        for (size_t s = 0; s < lengths.size(); ++s) {
            EXPECT_LE(lengths[s], c.limit);
            if (c.frequencies[s] > 0) {
                EXPECT_GT(lengths[s], 0) << "symbol " << s << " has no code";
            }
            if (lengths[s] > 0) {
                kraft += uint64_t(1) << (c.limit - lengths[s]);
                ++coded;
            }
        }
        EXPECT_EQ(kraft, uint64_t(1) << c.limit) << "incomplete or oversubscribed";
        EXPECT_GE(coded, 2);
    }
    EXPECT_EQ(Runtime::HuffmanCodeLengths({5, 5, 5, 5}, 15), (std::vector<uint8_t>{2, 2, 2, 2}));
}
