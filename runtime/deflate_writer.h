#pragma once
// Our own deflate blocks (RFC 1951), with Huffman codes made for each
// block, for the PNG encoder's filtered rows.
// Drawn rows and gradients are mostly zero bytes with sparse differences
// where a shade steps. zlib's matcher walks long chains of earlier places
// that begin alike, since almost every place begins with zeros, and still
// misses the long matches; ours looks only where the same pattern of
// non-zero bytes began (the next three of them and the gaps between), and
// picks between matches by an estimate of what each costs: on gradient
// screens about 10 % smaller than zlib at level 7 in a quarter of the time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Runtime {

class DeflateWriter {
public:
    // Appends one block of bytes[history, history + count), matched, to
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

    // A literal byte, or a match of a length back a distance.
    struct Token {
        uint16_t length;  // 0 for a literal
        uint16_t value;  // the literal, or the distance
    };

private:
    struct Code;
    struct Codes;
    Codes putHeader(
        std::vector<uint32_t> literalFrequencies, const std::vector<uint32_t>& distanceFrequencies);
    void putSymbol(const Code& code, std::size_t symbol);
    void putTokens(const std::vector<Token>& tokens);
    void putBits(uint32_t value, int count);
    void putWholeBytes();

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
