#pragma once
// Helpers shared by morvel's tests: BMP fixtures written by the tests
// themselves, running morvel as a user would, and reading JPEG files back.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

using bytes = std::vector<uint8_t>;
using rgb = std::array<uint8_t, 3>;

// A picture to store as BMP. pixels holds one value per pixel, top row
// first: a palette index, or 0xRRGGBB for 24 bits.
struct bmp_fixture {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bit_count = 24;
    uint32_t info_size = 40;  // 16 or 40 for a valid file
    uint32_t compression = 0;
    std::vector<rgb> palette;  // padded to the full 2, 16 or 256 entries
    std::vector<uint32_t> pixels;

    rgb color_at(unsigned x, unsigned y) const;
    uint32_t row_length() const;
    uint32_t pixel_offset() const;
    bytes file_bytes() const;
};

// Blocks of 16 x 16 pixels in colours that differ left, right, up and down,
// so rows or columns out of place show after JPEG's loss. Palette indices
// for 1, 4 and 8 bits.
bmp_fixture block_picture(uint16_t width, uint16_t height, uint16_t bit_count);
std::vector<rgb> gray_ramp_palette();

void put_u16(bytes& data, std::size_t offset, uint16_t value);
void put_u32(bytes& data, std::size_t offset, uint32_t value);

void write_file(const std::filesystem::path& path, const bytes& data);
bytes read_file(const std::filesystem::path& path);

struct run_result {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs morvel in `folder` with these arguments. With `merged`, standard
// error goes into `out` too, in the order written. A run still going after
// `limit` is killed, so a morvel that hangs fails its test instead of
// stopping the suite.
run_result run_morvel(const std::filesystem::path& folder, const std::vector<std::string>& args,
    bool merged = false, std::chrono::seconds limit = std::chrono::seconds(120));
constexpr int killed_status = 128 + 9;

// The same as another user, without supplementary groups, for what only
// another user meets. Needs root.
struct run_identity {
    uid_t uid;
    gid_t gid;
};
run_result run_morvel_as(
    const run_identity& user, const std::filesystem::path& folder, const std::vector<std::string>& args);

// The names in a folder, sorted: shows a file a run left behind.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

std::string banner_line();
// The usage text with its two middle dots in the given bytes.
std::string usage_text(const std::string& middle_dots);
constexpr const char* shift_jis_dots = "\xA5\xA5";

// Sets an environment variable for one scope (null unsets it), for what
// morvel takes from its environment: the locale of its usage text.
class scoped_env {
public:
    scoped_env(const char* name, const char* value);
    ~scoped_env();

private:
    std::string name;
    std::string before;
    bool was_set;
};

struct decoded_jpeg {
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    int components = 0;
    bytes samples;
    rgb color_at(unsigned x, unsigned y) const;
};
decoded_jpeg decode_jpeg(const std::filesystem::path& path);

// The segments up to and including SOS, then EOI if the file ends with it.
struct jpeg_segment {
    uint8_t marker = 0;
    bytes payload;  // after the length field
};
std::vector<jpeg_segment> jpeg_segments(const bytes& file);

// Writes the file out and drops it from the page cache; false where it
// stays (a file system that keeps its files in memory).
bool drop_from_cache(int fd);

// A fresh folder per test, removed afterwards.
class morvel_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path path(const std::string& name) const { return folder / name; }
    run_result run(const std::vector<std::string>& args, bool merged = false,
        std::chrono::seconds limit = std::chrono::seconds(120)) const
    {
        return run_morvel(folder, args, merged, limit);
    }
    std::filesystem::path folder;
};
