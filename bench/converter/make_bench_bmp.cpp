// Writes a large uncompressed BMP for the converter benchmark, one row at a
// time: 24-bit colour, 8-bit with a gray-ramp palette, or 24-bit noise.
// Usage: make_bench_bmp WIDTH HEIGHT 24|8|noise FILE

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void put_u32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// Gradients with some texture, so the compressor meets the kind of detail
// a screen capture has rather than flat colour.
uint8_t sample(unsigned x, unsigned y, unsigned channel)
{
    unsigned texture = (x * 2654435761u ^ y * 40503u) >> 27;
    return uint8_t(
        (x * (channel + 1) / 7 + y / (channel + 2) + ((x / 64 + y / 48) % 3) * 40 + texture) & 0xFF);
}

// Every sample its own: the most the compressor's entropy coding can be
// asked to do, and the largest JPEG for a size.
uint8_t noise()
{
    static uint64_t state = 0x9E3779B97F4A7C15u;
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return uint8_t(state >> 24);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT 24|8|noise FILE\n", argv[0]);
        return 2;
    }
    unsigned width = std::strtoul(argv[1], nullptr, 10), height = std::strtoul(argv[2], nullptr, 10);
    bool noisy = std::string(argv[3]) == "noise";
    unsigned bits = noisy ? 24 : std::strtoul(argv[3], nullptr, 10);
    if (width == 0 || width > 65535 || height == 0 || height > 65535 || (bits != 24 && bits != 8)) {
        std::fprintf(stderr, "width and height 1 to 65535, kind 24, 8 or noise\n");
        return 2;
    }
    FILE* file = std::fopen(argv[4], "wb");
    if (!file) {
        std::perror(argv[4]);
        return 1;
    }
    uint32_t row_length = (width * bits / 8 + 3) / 4 * 4;
    uint32_t palette_size = bits == 8 ? 1024 : 0, offset = 54 + palette_size;
    uint8_t header[54] = {'B', 'M'};
    put_u32(header + 2, uint32_t(offset + uint64_t(row_length) * height));
    put_u32(header + 10, offset);
    put_u32(header + 14, 40);
    put_u32(header + 18, width);
    put_u32(header + 22, height);
    header[26] = 1;
    header[28] = uint8_t(bits);
    std::fwrite(header, 1, sizeof header, file);
    for (unsigned i = 0; i < palette_size / 4; ++i) {
        uint8_t entry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
        std::fwrite(entry, 1, 4, file);
    }
    std::vector<uint8_t> row(row_length, 0);
    for (unsigned stored = 0; stored < height; ++stored) {
        unsigned y = height - 1 - stored;
        for (unsigned x = 0; x < width; ++x) {
            if (bits == 8)
                row[x] = sample(x, y, 1);
            else
                for (unsigned c = 0; c < 3; ++c)
                    row[3 * x + c] = noisy ? noise() : sample(x, y, c);
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    if (std::fclose(file) != 0) {
        std::perror(argv[4]);
        return 1;
    }
    return 0;
}
