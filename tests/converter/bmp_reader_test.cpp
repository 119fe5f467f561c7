// bmp_reader driven directly, where a small file shows a layout best.

#include "test_support.h"

#include "bmp_reader.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An opened reader over a file; rows come out as samples.
class opened_reader {
public:
    explicit opened_reader(const fs::path& file) : input(std::fopen(file.c_str(), "rb"))
    {
        compressor.err = jpeg_std_error(&errors);
        jpeg_create_compress(&compressor);
        install_bmp_reader(reader, compressor, input);
        ::testing::internal::CaptureStdout();
        bmp_open(reader, compressor);
        info_line = ::testing::internal::GetCapturedStdout();
    }
    ~opened_reader()
    {
        bmp_close(reader);
        jpeg_destroy_compress(&compressor);
        std::fclose(input);
    }
    bytes next_row()
    {
        ::testing::internal::CaptureStdout();
        const uint8_t* samples = reader.read_row(reader);
        progress += ::testing::internal::GetCapturedStdout();
        return bytes(samples, samples + std::size_t(reader.layout.width) * compressor.input_components);
    }

    FILE* input;
    jpeg_error_mgr errors;
    jpeg_compress_struct compressor;
    bmp_reader reader;
    std::string info_line;
    std::string progress;
};

// Colour rows go to the compressor blue, green, red, as a BMP stores them.
bytes expected_row(const bmp_fixture& picture, unsigned y)
{
    bytes samples;
    for (unsigned x = 0; x < picture.width; ++x) {
        rgb color = picture.color_at(x, y);
        samples.insert(samples.end(), color.rbegin(), color.rend());
    }
    return samples;
}

class reader_test : public morvel_test {
protected:
    fs::path store(const bmp_fixture& picture, const std::string& name = "in.bmp") const
    {
        write_file(path(name), picture.file_bytes());
        return path(name);
    }
};

struct layout_case {
    uint16_t width;
    uint16_t bit_count;
    uint32_t row_length;
};

TEST_F(reader_test, row_length_includes_the_filler)
{
    const layout_case cases[] = {
        {1, 1, 4},
        {32, 1, 4},
        {33, 1, 8},
        {9, 4, 8},
        {8, 4, 4},
        {5, 8, 8},
        {4, 8, 4},
        {1, 24, 4},
        {3, 24, 12},
        {4, 24, 12},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.bit_count << " bits");
        opened_reader opened(store(block_picture(c.width, 2, c.bit_count)));
        EXPECT_EQ(opened.reader.layout.row_length, c.row_length);
        EXPECT_EQ(opened.compressor.image_width, c.width);
        EXPECT_EQ(opened.compressor.image_height, 2u);
    }
}

struct depth_case {
    uint16_t bit_count;
    uint32_t info_size;
    uint16_t width;
};

// Every depth and both header sizes: each row, top first, pixel for pixel.
TEST_F(reader_test, rows_come_top_first_with_palette_colors)
{
    const depth_case cases[] = {
        {1, 40, 37},
        {1, 16, 33},
        {4, 40, 9},
        {4, 16, 35},
        {8, 40, 34},
        {8, 16, 7},
        {24, 40, 35},
        {24, 16, 1},
    };
    for (const depth_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bit_count << " bits, header " << c.info_size);
        bmp_fixture picture{
            .width = c.width, .height = 5, .bit_count = c.bit_count, .info_size = c.info_size};
        unsigned entries = c.bit_count == 24 ? 0 : 1u << c.bit_count;
        for (unsigned i = 0; i < entries; ++i)
            picture.palette.push_back({uint8_t(i * 3 + 1), uint8_t(250 - i), uint8_t(i ^ 0x5A)});
        for (unsigned i = 0; i < unsigned(c.width) * picture.height; ++i)
            picture.pixels.push_back(entries ? (i * 7 + i / 5) % entries : i * 0x10305u + 0x0A0B0C);
        opened_reader opened(store(picture));
        EXPECT_EQ(opened.compressor.input_components, 3);
        EXPECT_EQ(opened.compressor.in_color_space, JCS_EXT_BGR);
        for (unsigned y = 0; y < picture.height; ++y)
            EXPECT_EQ(opened.next_row(), expected_row(picture, y)) << "row " << y;
    }
}

TEST_F(reader_test, bit_order_within_bytes)
{
    bmp_fixture one_bit{.width = 33, .height = 1, .bit_count = 1, .palette = {{0, 0, 0}, {255, 255, 255}}};
    one_bit.pixels.assign(33, 0);
    one_bit.pixels[0] = one_bit.pixels[32] = 1;
    bytes file = one_bit.file_bytes();
    const std::size_t data = one_bit.pixel_offset();
    EXPECT_EQ(file[data], 0x80);
    EXPECT_EQ(file[data + 4], 0x80) << "pixel 32 is bit 7 of byte 4";
    write_file(path("one.bmp"), file);
    opened_reader opened(path("one.bmp"));
    bytes row = opened.next_row();
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[3], 0);
    EXPECT_EQ(row[31 * 3], 0);
    EXPECT_EQ(row[32 * 3], 255);

    bmp_fixture four_bit = block_picture(3, 1, 4);
    four_bit.pixels = {0xA, 0x3, 0xF};
    bytes nibbles = four_bit.file_bytes();
    EXPECT_EQ(nibbles[four_bit.pixel_offset()], 0xA3);
    EXPECT_EQ(nibbles[four_bit.pixel_offset() + 1], 0xF0);
    write_file(path("four.bmp"), nibbles);
    opened_reader opened_four(path("four.bmp"));
    EXPECT_EQ(opened_four.next_row(), expected_row(four_bit, 0));
}

TEST_F(reader_test, gray_ramp_turns_the_source_gray)
{
    bmp_fixture picture{.width = 6, .height = 2, .bit_count = 8, .palette = gray_ramp_palette()};
    picture.palette[255] = {255, 0, 0};  // never compared
    picture.pixels = {0, 1, 128, 254, 255, 7, 9, 8, 7, 6, 5, 4};
    opened_reader opened(store(picture));
    EXPECT_TRUE(opened.reader.layout.gray);
    EXPECT_EQ(opened.info_line, "BITMAP INFO  6 x 2  8bit-color(grayscale) \n");
    EXPECT_EQ(opened.compressor.in_color_space, JCS_GRAYSCALE);
    EXPECT_EQ(opened.compressor.input_components, 1);
    EXPECT_EQ(opened.reader.read_row, &bmp_read_gray_row);
    EXPECT_EQ(opened.next_row(), bytes({0, 1, 128, 254, 255, 7}));
    EXPECT_EQ(opened.next_row(), bytes({9, 8, 7, 6, 5, 4}));
}

TEST_F(reader_test, palettes_that_are_not_a_gray_ramp_stay_color)
{
    std::vector<bmp_fixture> cases;
    bmp_fixture reversed{.width = 4, .height = 1, .bit_count = 8, .pixels = {0, 1, 2, 3}};
    for (int i = 255; i >= 0; --i)
        reversed.palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    cases.push_back(reversed);
    bmp_fixture off_at_254 = reversed;
    off_at_254.palette = gray_ramp_palette();
    off_at_254.palette[254][1] = 253;
    cases.push_back(off_at_254);
    bmp_fixture four_bit_gray{.width = 4, .height = 1, .bit_count = 4, .pixels = {0, 1, 2, 3}};
    for (int i = 0; i < 16; ++i)
        four_bit_gray.palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    cases.push_back(four_bit_gray);
    bmp_fixture one_bit_gray{
        .width = 2, .height = 1, .bit_count = 1, .palette = {{0, 0, 0}, {1, 1, 1}}, .pixels = {0, 1}};
    cases.push_back(one_bit_gray);
    for (const bmp_fixture& picture : cases) {
        SCOPED_TRACE(::testing::Message() << picture.bit_count << " bits");
        opened_reader opened(store(picture));
        EXPECT_FALSE(opened.reader.layout.gray);
        EXPECT_EQ(opened.compressor.input_components, 3);
        EXPECT_EQ(opened.reader.read_row, &bmp_read_color_row);
        EXPECT_EQ(opened.info_line.find("grayscale"), std::string::npos);
        EXPECT_EQ(opened.next_row(), expected_row(picture, 0));
    }
}

TEST_F(reader_test, header_fields_read_as_stored)
{
    bmp_fixture picture = block_picture(5, 3, 24);
    bytes file = picture.file_bytes();
    file[0] = 'X', file[1] = 'Y';
    put_u32(file, 14, 296);  // low byte 40
    put_u32(file, 22, 0xABCD0003);  // negative, as a top-down file's: its low 16 bits
    put_u32(file, 34, 12345);  // biSizeImage, not examined
    write_file(path("odd.bmp"), file);
    opened_reader opened(path("odd.bmp"));
    EXPECT_EQ(opened.info_line, "BITMAP INFO  5 x 3  24bit-color\n");
    for (unsigned y = 0; y < 3; ++y)
        EXPECT_EQ(opened.next_row(), expected_row(picture, y));
}

TEST_F(reader_test, short_header_counts_as_uncompressed)
{
    bmp_fixture picture = block_picture(4, 2, 8);
    picture.info_size = 16;
    bytes file = picture.file_bytes();
    EXPECT_EQ(picture.pixel_offset(), 30u + 1024u);
    put_u32(file, 30, 1);  // would read as RLE8 in a 40-byte header; here a palette entry
    write_file(path("short.bmp"), file);
    opened_reader opened(path("short.bmp"));
    EXPECT_EQ(opened.reader.layout.compression, 0u);
    EXPECT_EQ(opened.info_line, "BITMAP INFO  4 x 2  8bit-color\n");
    picture.palette[0] = {0, 0, 1};
    EXPECT_EQ(opened.next_row(), expected_row(picture, 0));
}

TEST_F(reader_test, progress_counts_rows)
{
    opened_reader opened(store(block_picture(2, 3, 24)));
    opened.next_row();
    EXPECT_EQ(opened.progress, "Compression :  33%\r");
    opened.next_row();
    opened.next_row();
    EXPECT_EQ(opened.progress, "Compression :  33%\rCompression :  66%\rCompression : 100%\r");
    EXPECT_EQ(opened.reader.progress.rows_delivered, 3u);
}

struct band_case {
    uint16_t bit_count;
    uint16_t width;
    bool gray;
};

// Rows are read a band at a time: a picture several bands high must still
// come out top row first and whole at every band boundary, each band slot
// read into again and again.
TEST_F(reader_test, rows_across_bands_come_in_order)
{
    // Wide rows: few to a band, so a short picture still fills every slot.
    const band_case cases[] = {{24, 15000, false}, {8, 39999, false}, {8, 40001, true}, {4, 65001, false}};
    for (const band_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bit_count << " bits, width " << c.width);
        bmp_fixture picture{.width = c.width, .height = 150, .bit_count = c.bit_count};
        unsigned entries = c.bit_count == 24 ? 0 : 1u << c.bit_count;
        picture.palette = c.gray ? gray_ramp_palette() : std::vector<rgb>{};
        for (unsigned i = 0; i < entries && !c.gray; ++i)
            picture.palette.push_back({uint8_t(i * 5), uint8_t(i ^ 0xA5), uint8_t(255 - i)});
        for (unsigned y = 0; y < picture.height; ++y)
            for (unsigned x = 0; x < picture.width; ++x)
                picture.pixels.push_back(entries ? (x + 3 * y) % entries : (y << 12) ^ (x * 0x9E37u));
        opened_reader opened(store(picture));
        ASSERT_LT(opened.reader.layout.band_capacity * band_reader::band_slots, picture.height)
            << "not taller than the band slots together, so none is used again";
        ASSERT_EQ(opened.reader.layout.gray, c.gray);
        bytes top_row;
        for (unsigned y = 0; y < picture.height; ++y) {
            bytes expected = expected_row(picture, y);
            if (c.gray)
                expected = bytes(picture.pixels.begin() + y * picture.width,
                    picture.pixels.begin() + (y + 1) * picture.width);
            ASSERT_EQ(opened.next_row(), expected) << "row " << y;
            if (y == 0)
                top_row = expected;
        }
        EXPECT_EQ(opened.reader.progress.rows_delivered, picture.height);

        // Closed after one row, with the reading ahead still going: it
        // stops, and the rows it read are the file's.
        opened_reader early(path("in.bmp"));
        EXPECT_EQ(early.next_row(), top_row);
    }
}

// Rows of the largest picture a header can describe end about 12 GiB into
// the file; a 32-bit position would wrap into the hole and read zeros. A
// sparse file holds only the two top rows, at its very end.
TEST_F(reader_test, rows_of_a_file_on_a_cold_disk_come_in_order)
{
    // 7 MB: bands fetched in four chunks, the lowest one partly headers,
    // as morvel's own run asks for them.
    bmp_fixture picture{.width = 1600, .height = 1500};
    for (unsigned y = 0; y < picture.height; ++y)
        for (unsigned x = 0; x < picture.width; ++x)
            picture.pixels.push_back((y * 0x10001u) ^ (x * 0x9E37u));
    fs::path file = store(picture);
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool dropped = drop_from_cache(fd);
    close(fd);
    if (!dropped)
        GTEST_SKIP() << "this file system keeps its files in memory";

    opened_reader opened(file);
    for (unsigned y = 0; y < picture.height; ++y)
        ASSERT_EQ(opened.next_row(), expected_row(picture, y)) << "row " << y;
}

TEST_F(reader_test, rows_beyond_4_gib_are_read_from_their_place)
{
    bmp_fixture tiny{.width = 1, .height = 1, .pixels = {0}};
    bytes head = tiny.file_bytes();
    head.resize(54);
    put_u32(head, 18, 65535);
    put_u32(head, 22, 65535);
    const uint64_t row_length = 196608, end = 54 + row_length * 65535;
    ASSERT_GT(end, uint64_t(2) << 32);
    bmp_fixture rows{.width = 65535, .height = 2, .bit_count = 24};
    for (uint32_t i = 0; i < 2u * 65535; ++i)
        rows.pixels.push_back(0x010203u * (i % 80 + 1) + (i / 65535) * 0x400000u);
    bytes stored = rows.file_bytes();
    stored.erase(stored.begin(), stored.begin() + rows.pixel_offset());

    int fd = open(path("huge.bmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    ASSERT_EQ(pwrite(fd, stored.data(), stored.size(), off_t(end - stored.size())), ssize_t(stored.size()));
    close(fd);
    ASSERT_EQ(fs::file_size(path("huge.bmp")), end);

    opened_reader opened(path("huge.bmp"));
    EXPECT_EQ(opened.reader.layout.row_length, row_length);
    EXPECT_EQ(opened.info_line, "BITMAP INFO  -1 x -1  24bit-color\n");
    EXPECT_EQ(opened.next_row(), expected_row(rows, 0));
    EXPECT_EQ(opened.next_row(), expected_row(rows, 1));
}

}  // namespace
