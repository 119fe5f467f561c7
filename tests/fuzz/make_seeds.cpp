// Writes the fuzzer's first inputs into a folder: small BMP files of every
// depth with both information headers the reader takes, a gray ramp, and a
// few the reader refuses, with the settings bytes (6 to 9) varied.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

void put(bytes& data, std::size_t at, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        data[at + i] = uint8_t(value >> 8 * i);
}

struct seed {
    uint16_t bit_count;
    uint32_t info_size;  // 12 is refused, 16 and 40 are read
    uint16_t width, height;
    uint8_t quality, flags, comment_length;
    uint32_t compression = 0;
    bool gray_ramp = false;
};

bytes bmp(const seed& s)
{
    const uint32_t entries = s.bit_count == 24 ? 0 : 1u << s.bit_count;
    const uint32_t row = (uint32_t(s.width) * s.bit_count + 31) / 32 * 4;
    const uint32_t offset = 14 + s.info_size + 4 * entries;
    bytes data(offset + row * s.height, 0);
    data[0] = 'B', data[1] = 'M';
    put(data, 2, uint32_t(data.size()), 4);
    data[6] = s.quality, data[7] = s.flags, data[8] = s.comment_length, data[9] = 'c';
    put(data, 10, offset, 4);
    put(data, 14, s.info_size, 4);
    put(data, 18, s.width, 4);
    put(data, 22, s.height, 4);
    put(data, 26, 1, 2);
    put(data, 28, s.bit_count, 2);
    if (s.info_size >= 40)
        put(data, 30, s.compression, 4);
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* entry = &data[14 + s.info_size + 4 * i];
        for (int c = 0; c < 3; ++c)
            entry[c] = s.gray_ramp ? uint8_t(i) : uint8_t(i * (37 + 50 * c));
    }
    for (uint32_t i = offset; i < data.size(); ++i)
        data[i] = uint8_t(i * 29 + i / row);
    return data;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<seed> seeds;
    for (uint16_t bits : {1, 4, 8, 24})
        for (uint32_t header : {16u, 40u})
            seeds.push_back({bits, header, 17, 9, uint8_t(bits == 24 ? 100 : 75), 0, 0});
    seeds.push_back({24, 12, 8, 8, 75, 0, 0});
    seeds.push_back({8, 40, 16, 16, 20, 0, 0, 0, true});  // gray, coarse tables
    seeds.push_back({4, 40, 33, 3, 90, 1, 255});  // -G, longest comment
    seeds.push_back({8, 40, 4, 2, 75, 0, 0, 1});  // RLE8
    seeds.push_back({1, 40, 1, 1, 0, 0, 5});
    int written = 0;
    for (const seed& s : seeds) {
        std::string name = std::string(argv[1]) + "/seed-" + std::to_string(written) + ".bmp";
        bytes data = bmp(s);
        FILE* file = std::fopen(name.c_str(), "wb");
        if (!file || std::fwrite(data.data(), 1, data.size(), file) != data.size() ||
            std::fclose(file) != 0) {
            std::perror(name.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("%d seeds in %s\n", written, argv[1]);
    return 0;
}
