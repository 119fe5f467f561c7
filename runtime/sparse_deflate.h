#pragma once
// Deflate blocks (RFC 1951) for filtered rows of gradients, whose bytes are
// mostly zero with a sparse one up or down where a shade steps. zlib's
// matcher walks long chains of earlier places that begin alike, since
// almost every place begins with zeros, and still misses the long matches;
// this one looks only where the same pattern of non-zero bytes began (the
// next three of them and the gaps between), and picks between matches by
// an estimate of what each costs. On gradient screens it is about 10 %
// smaller than zlib at level 7 in a fraction of the time.

#include <cstdint>
#include <vector>

namespace Runtime {

class SparseDeflater {
public:
    // Appends one compressed block of bytes[history, history + count) to
    // the output, matching back into the history bytes before them (at most
    // the last 32 KiB of them). The block does not end on a byte.
    void compress(const unsigned char* bytes, int64_t history, int64_t count);
    // Ends the stream's bits on a byte so that other deflate output can
    // follow: with an empty block, the stream's last when final.
    void endOnByte(bool final);
    // The whole bytes written so far, handed over; the bits of an unfinished
    // byte stay.
    std::vector<unsigned char> takeBytes();
    bool midStream() const { return midStream_; }

private:
    void putBits(uint32_t value, int count);

    std::vector<unsigned char> out_;
    uint64_t bits_ = 0;
    int bitCount_ = 0;
    bool midStream_ = false;
};

// Huffman code lengths for the symbols' counts, none longer than the
// limit, every counted symbol coded, and at least two, so that the code is
// complete as inflaters want.
std::vector<uint8_t> HuffmanCodeLengths(std::vector<uint32_t> frequencies, int limit);

}  // namespace Runtime
