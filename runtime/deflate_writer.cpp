#include "deflate_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>

namespace Runtime {

namespace {

constexpr int kWindow = 32768;
constexpr int kMinMatch = 3, kMaxMatch = 258;
constexpr int kLiteralLengthCodes = 286, kDistanceCodes = 30, kCodeLengthCodes = 19;
constexpr int kEndOfBlock = 256;

// RFC 1951's length and distance codes: each code's first value and the
// extra bits that follow it.
constexpr std::array<int, 29> kLengthBase = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43,
    51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> kDistanceBase = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257,
    385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int distanceExtra(int code) { return code < 4 ? 0 : (code - 2) / 2; }

// The order in which a block header gives the code lengths' own lengths.
constexpr std::array<int, kCodeLengthCodes> kCodeLengthOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct CodeTables {
    std::array<uint8_t, kMaxMatch + 1> lengthCode{};
    std::array<uint8_t, 512> distanceCode{};  // distances up to 256, then by 128s

    CodeTables()
    {
        for (int code = 0; code < 29; ++code) {
            const int last = code == 28 ? kMaxMatch : kLengthBase[code + 1] - 1;
            for (int length = kLengthBase[code]; length <= last && length <= kMaxMatch; ++length)
                lengthCode[length] = uint8_t(code);
        }
        for (int code = 0; code < kDistanceCodes; ++code) {
            const int last = code == kDistanceCodes - 1 ? kWindow : kDistanceBase[code + 1] - 1;
            for (int distance = kDistanceBase[code]; distance <= last; ++distance)
                distanceCode[slotOf(distance)] = uint8_t(code);
        }
    }
    static int slotOf(int distance) { return distance <= 256 ? distance - 1 : 256 + ((distance - 1) >> 7); }
    int ofDistance(int distance) const { return distanceCode[slotOf(distance)]; }
};

const CodeTables& codeTables()
{
    static const CodeTables tables;
    return tables;
}

using Token = DeflateWriter::Token;

// Where the non-zero bytes are, and for each the last earlier one whose
// next three non-zero bytes and gaps look the same.
class Anchors {
public:
    Anchors(const unsigned char* bytes, int64_t end) : bytes_(bytes)
    {
        for (int64_t i = 0; i < end; ++i)
            if (bytes[i] != 0)
                places_.push_back(int32_t(i));
        count_ = int32_t(places_.size());
        for (int i = 0; i < 3; ++i)  // the key of the last ones reads past them
            places_.push_back(int32_t(end + i));
        head_.assign(size_t(1) << kHashBits, -1);
        earlier_.assign(size_t(count_), -1);
    }

    int32_t count() const { return count_; }
    int32_t place(int32_t anchor) const { return places_[size_t(anchor)]; }
    int32_t earlier(int32_t anchor) const { return earlier_[size_t(anchor)]; }
    // The first anchor at or after a place; anchors before it are indexed.
    int32_t firstFrom(int64_t place)
    {
        while (next_ < count_ && places_[size_t(next_)] < place)
            ++next_;
        while (indexed_ < next_)
            index(indexed_++);
        return next_;
    }
    // The latest indexed anchor that looks like this one.
    int32_t latestLike(int32_t anchor) const { return head_[keyOf(anchor)]; }

private:
    static constexpr int kHashBits = 15;

    unsigned valueOf(int32_t anchor) const { return anchor < count_ ? bytes_[places_[size_t(anchor)]] : 0u; }
    unsigned gapAfter(int32_t anchor) const
    {
        return unsigned(places_[size_t(anchor) + 1] - places_[size_t(anchor)]);
    }
    size_t keyOf(int32_t anchor) const
    {
        uint32_t h = valueOf(anchor) * 0x9E3779B1u;
        h ^= gapAfter(anchor) * 0x85EBCA77u;
        h += valueOf(anchor + 1) * 0xC2B2AE3Du;
        h ^= gapAfter(anchor + 1) * 0x27D4EB2Fu;
        return (h * 0x9E3779B1u) >> (32 - kHashBits);
    }
    void index(int32_t anchor)
    {
        const size_t key = keyOf(anchor);
        earlier_[size_t(anchor)] = head_[key];
        head_[key] = anchor;
    }

    const unsigned char* bytes_;
    std::vector<int32_t> places_, head_, earlier_;
    int32_t count_ = 0, next_ = 0, indexed_ = 0;
};

struct Match {
    int length = 0;
    int distance = 0;
};

// Greedy matching with one step of laziness, as zlib does, but choosing by
// cost: each byte a match covers counts 4 bits, less the extra bits its
// length and distance take. Candidates: the last distance, one and three
// (runs of zeros, of pixels), and up to 16 earlier places where the next
// non-zero bytes looked the same.
class Matcher {
public:
    Matcher(const unsigned char* bytes, int64_t history, int64_t count)
        : bytes_(bytes),
          start_(std::max<int64_t>(0, history - kWindow)),
          end_(history + count),
          anchors_(bytes + start_, end_ - start_)
    {
    }

    void tokenize(int64_t from, std::vector<Token>& tokens)
    {
        int64_t place = from;
        while (place < end_) {
            Match match = bestAt(place);
            if (match.length >= kMinMatch && match.length < kMaxMatch && place + 1 < end_) {
                const Match later = bestAt(place + 1);
                if (worth(later) > worth(match)) {
                    tokens.push_back({0, bytes_[place]});
                    ++place;
                    match = later;
                }
            }
            if (worth(match) > 0) {
                tokens.push_back({uint16_t(match.length), uint16_t(match.distance)});
                lastDistance_ = match.distance;
                place += match.length;
            } else {
                tokens.push_back({0, bytes_[place]});
                ++place;
            }
        }
    }

private:
    static constexpr int kDepth = 16, kBitsPerByte = 4;

    int worth(const Match& m) const
    {
        if (m.length < kMinMatch)
            return 0;
        return m.length * kBitsPerByte - kLengthExtra[tables_.lengthCode[m.length]] -
            distanceExtra(tables_.ofDistance(m.distance)) - kBitsPerByte * 2;
    }

    int lengthAt(int64_t place, int distance) const
    {
        if (distance <= 0 || distance > kWindow || place - distance < start_)
            return 0;
        const int64_t limit = std::min<int64_t>(kMaxMatch, end_ - place);
        const unsigned char *here = bytes_ + place, *there = here - distance;
        int64_t length = 0;
        for (; length + 8 <= limit; length += 8) {
            uint64_t a, b;
            std::memcpy(&a, here + length, 8);
            std::memcpy(&b, there + length, 8);
            if (a != b)
                return int(length + (__builtin_ctzll(a ^ b) >> 3));
        }
        while (length < limit && here[length] == there[length])
            ++length;
        return int(length);
    }

    // A candidate far longer or shorter than the best so far wins or
    // loses whatever its extra bits, which cost at most 18.
    void consider(int64_t place, int distance, Match& best, int& bestWorth) const
    {
        const Match candidate{lengthAt(place, distance), distance};
        if (candidate.length < kMinMatch || candidate.length + 5 <= best.length)
            return;
        const int candidateWorth = worth(candidate);
        if (candidateWorth > bestWorth) {
            best = candidate;
            bestWorth = candidateWorth;
        }
    }

    Match bestAt(int64_t place)
    {
        Match best;
        int bestWorth = 0;
        consider(place, lastDistance_, best, bestWorth);
        consider(place, 1, best, bestWorth);
        consider(place, 3, best, bestWorth);
        const int32_t anchor = anchors_.firstFrom(place - start_);
        if (anchor >= anchors_.count())
            return best;
        const int32_t anchorPlace = anchors_.place(anchor);
        int32_t like = anchors_.latestLike(anchor);
        for (int depth = 0; like >= 0 && depth < kDepth && best.length < kMaxMatch;
             ++depth, like = anchors_.earlier(like)) {
            const int distance = anchorPlace - anchors_.place(like);
            if (distance > kWindow)
                break;
            consider(place, distance, best, bestWorth);
        }
        return best;
    }

    const CodeTables& tables_ = codeTables();
    const unsigned char* bytes_;
    const int64_t start_, end_;
    Anchors anchors_;
    int lastDistance_ = 1;
};

}  // namespace

std::vector<uint8_t> HuffmanCodeLengths(std::vector<uint32_t> frequencies, int limit)
{
    const int symbols = int(frequencies.size());
    std::vector<int> used;
    for (int s = 0; s < symbols; ++s)
        if (frequencies[size_t(s)] > 0)
            used.push_back(s);
    for (int s = 0; used.size() < 2; ++s)
        if (frequencies[size_t(s)] == 0) {
            frequencies[size_t(s)] = 1;
            used.push_back(s);
        }
    // Depths in a Huffman tree: nodes of the leaves, then of their unions.
    const int leaves = int(used.size());
    std::vector<int> parent(size_t(2 * leaves - 1), -1);
    using Weighted = std::pair<uint64_t, int>;
    std::priority_queue<Weighted, std::vector<Weighted>, std::greater<>> queue;
    for (int i = 0; i < leaves; ++i)
        queue.push({frequencies[size_t(used[size_t(i)])], i});
    for (int node = leaves; queue.size() > 1; ++node) {
        const Weighted a = queue.top();
        queue.pop();
        const Weighted b = queue.top();
        queue.pop();
        parent[size_t(a.second)] = parent[size_t(b.second)] = node;
        queue.push({a.first + b.first, node});
    }
    std::vector<int> depth(parent.size(), 0);
    for (int node = int(parent.size()) - 2; node >= 0; --node)
        depth[size_t(node)] = depth[size_t(parent[size_t(node)])] + 1;
    // Codes cut to the limit, then lengthened until they fit again: take
    // one from the longest, and split one of the longest shorter ones.
    std::vector<int> atLength(size_t(limit) + 1, 0);
    for (int i = 0; i < leaves; ++i)
        ++atLength[size_t(std::min(depth[size_t(i)], limit))];
    uint64_t kraft = 0;
    for (int length = 1; length <= limit; ++length)
        kraft += uint64_t(atLength[size_t(length)]) << (limit - length);
    for (; kraft > (uint64_t(1) << limit); --kraft) {
        --atLength[size_t(limit)];
        for (int length = limit - 1; length > 0; --length)
            if (atLength[size_t(length)] > 0) {
                --atLength[size_t(length)];
                atLength[size_t(length) + 1] += 2;
                break;
            }
    }
    // The most frequent symbols take the shortest codes.
    std::stable_sort(used.begin(), used.end(),
        [&](int a, int b) { return frequencies[size_t(a)] > frequencies[size_t(b)]; });
    std::vector<uint8_t> lengths(size_t(symbols), 0);
    size_t next = 0;
    for (int length = 1; length <= limit; ++length)
        for (int n = 0; n < atLength[size_t(length)]; ++n)
            lengths[size_t(used[next++])] = uint8_t(length);
    return lengths;
}

namespace {

// Canonical codes for the lengths, bit-reversed, since deflate writes a
// code's first bit lowest.
std::vector<uint16_t> canonicalCodes(const std::vector<uint8_t>& lengths)
{
    std::array<int, 16> count{}, next{};
    for (uint8_t length : lengths)
        ++count[length];
    count[0] = 0;
    for (int length = 1, code = 0; length < 16; ++length) {
        code = (code + count[size_t(length) - 1]) << 1;
        next[size_t(length)] = code;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        const int length = lengths[s];
        if (length == 0)
            continue;
        int code = next[size_t(length)]++, reversed = 0;
        for (int i = 0; i < length; ++i, code >>= 1)
            reversed = reversed << 1 | (code & 1);
        codes[s] = uint16_t(reversed);
    }
    return codes;
}

// The code lengths of both codes as the header gives them: runs of zeros
// (17, 18) and repeats of the length before (16), each with its extra
// bits' value.
struct LengthSymbol {
    uint8_t symbol, extra;
};
std::vector<LengthSymbol> runLengths(const std::vector<uint8_t>& lengths)
{
    std::vector<LengthSymbol> out;
    for (size_t i = 0; i < lengths.size();) {
        const uint8_t length = lengths[i];
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == length)
            ++run;
        i += run;
        if (length == 0) {
            for (; run >= 11; run -= std::min<size_t>(run, 138))
                out.push_back({18, uint8_t(std::min<size_t>(run, 138) - 11)});
            if (run >= 3) {
                out.push_back({17, uint8_t(run - 3)});
                run = 0;
            }
        } else {
            out.push_back({length, 0});
            for (--run; run >= 3; run -= std::min<size_t>(run, 6))
                out.push_back({16, uint8_t(std::min<size_t>(run, 6) - 3)});
        }
        for (; run > 0; --run)
            out.push_back({length, 0});
    }
    return out;
}

int usedCount(const std::vector<uint8_t>& lengths, int least)
{
    int count = int(lengths.size());
    while (count > least && lengths[size_t(count) - 1] == 0)
        --count;
    return count;
}

}  // namespace

struct DeflateWriter::Code {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
    Code(const std::vector<uint32_t>& frequencies, int limit)
        : lengths(HuffmanCodeLengths(frequencies, limit)), codes(canonicalCodes(lengths))
    {
    }
};

struct DeflateWriter::Codes {
    Code literals, distances;
};

void DeflateWriter::putBits(uint32_t value, int count)
{
    bits_ |= uint64_t(value) << bitCount_;
    bitCount_ += count;
    if (bitCount_ >= 32) {
        const uint32_t word = uint32_t(bits_);
        const unsigned char bytes[4] = {
            uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
        out_.insert(out_.end(), bytes, bytes + 4);
        bits_ >>= 32;
        bitCount_ -= 32;
    }
}

void DeflateWriter::putWholeBytes()
{
    for (; bitCount_ >= 8; bitCount_ -= 8, bits_ >>= 8)
        out_.push_back(uint8_t(bits_));
}

// Writes a dynamic block's header for the symbols' counts; the codes to
// write its symbols with.
DeflateWriter::Codes DeflateWriter::putHeader(
    std::vector<uint32_t> literalFrequencies, const std::vector<uint32_t>& distanceFrequencies)
{
    literalFrequencies[kEndOfBlock] = 1;
    Codes codes{Code(literalFrequencies, 15), Code(distanceFrequencies, 15)};
    const std::vector<uint8_t>&literalLengths = codes.literals.lengths,
          &distanceLengths = codes.distances.lengths;
    const int literalCount = usedCount(literalLengths, 257), distanceCount = usedCount(distanceLengths, 1);
    std::vector<uint8_t> both(literalLengths.begin(), literalLengths.begin() + literalCount);
    both.insert(both.end(), distanceLengths.begin(), distanceLengths.begin() + distanceCount);
    const std::vector<LengthSymbol> header = runLengths(both);
    std::vector<uint32_t> lengthFrequencies(kCodeLengthCodes, 0);
    for (const LengthSymbol& s : header)
        ++lengthFrequencies[s.symbol];
    const Code lengthCode(lengthFrequencies, 7);
    int orderCount = kCodeLengthCodes;
    while (orderCount > 4 && lengthCode.lengths[size_t(kCodeLengthOrder[size_t(orderCount) - 1])] == 0)
        --orderCount;

    putBits(0, 1);  // not the last block
    putBits(2, 2);  // dynamic Huffman codes
    putBits(uint32_t(literalCount - 257), 5);
    putBits(uint32_t(distanceCount - 1), 5);
    putBits(uint32_t(orderCount - 4), 4);
    for (int i = 0; i < orderCount; ++i)
        putBits(lengthCode.lengths[size_t(kCodeLengthOrder[size_t(i)])], 3);
    static constexpr std::array<int, 3> kRepeatExtra = {2, 3, 7};  // of 16, 17, 18
    for (const LengthSymbol& s : header) {
        putBits(lengthCode.codes[s.symbol], lengthCode.lengths[s.symbol]);
        if (s.symbol >= 16)
            putBits(s.extra, kRepeatExtra[size_t(s.symbol) - 16]);
    }
    midStream_ = true;
    return codes;
}

void DeflateWriter::putSymbol(const Code& code, size_t symbol)
{
    putBits(code.codes[symbol], code.lengths[symbol]);
}

void DeflateWriter::compress(const unsigned char* bytes, int64_t history, int64_t count)
{
    std::vector<Token> tokens;
    tokens.reserve(size_t(count / 16));
    Matcher(bytes, history, count).tokenize(history, tokens);
    putTokens(tokens);
}

void DeflateWriter::putTokens(const std::vector<Token>& tokens)
{
    const CodeTables& tables = codeTables();
    std::vector<uint32_t> literalFrequencies(kLiteralLengthCodes, 0), distanceFrequencies(kDistanceCodes, 0);
    for (const Token& t : tokens) {
        if (t.length == 0) {
            ++literalFrequencies[t.value];
        } else {
            ++literalFrequencies[257 + size_t(tables.lengthCode[t.length])];
            ++distanceFrequencies[tables.ofDistance(t.value)];
        }
    }
    const Codes codes = putHeader(literalFrequencies, distanceFrequencies);
    for (const Token& t : tokens) {
        if (t.length == 0) {
            putSymbol(codes.literals, t.value);
            continue;
        }
        const int lengthCode = tables.lengthCode[t.length];
        putSymbol(codes.literals, 257 + size_t(lengthCode));
        putBits(uint32_t(t.length - kLengthBase[size_t(lengthCode)]), kLengthExtra[size_t(lengthCode)]);
        const int distanceCode = tables.ofDistance(t.value);
        putSymbol(codes.distances, size_t(distanceCode));
        putBits(uint32_t(t.value - kDistanceBase[size_t(distanceCode)]), distanceExtra(distanceCode));
    }
    putSymbol(codes.literals, kEndOfBlock);
}

void DeflateWriter::endOnByte(bool final)
{
    if (final) {
        putBits(1, 1);  // the last block,
        putBits(1, 2);  // of the fixed codes,
        putBits(0, 7);  // ending at once
    } else {
        putBits(0, 3);  // a stored block, which starts on a byte,
    }
    putBits(0, (8 - bitCount_ % 8) % 8);
    putWholeBytes();
    if (!final) {
        const unsigned char emptyStored[4] = {0x00, 0x00, 0xff, 0xff};  // of no bytes
        out_.insert(out_.end(), emptyStored, emptyStored + 4);
    }
    midStream_ = false;
}

std::vector<unsigned char> DeflateWriter::takeBytes()
{
    putWholeBytes();
    std::vector<unsigned char> bytes;
    bytes.swap(out_);
    return bytes;
}

}  // namespace Runtime
