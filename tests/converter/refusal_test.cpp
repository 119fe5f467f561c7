// Files morvel refuses or cannot finish, each with its own message, and
// pixel data that lies beyond 4 GiB.

#include "test_support.h"

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class refusal : public morvel_test {
protected:
    run_result convert(const bytes& file, const std::string& output = "out.jpg") const
    {
        write_file(path("in.bmp"), file);
        return run({"in.bmp", output});
    }
};

// What a refused or unfinished run must leave: the output it was to replace
// as it was, and no file of its own.
const bytes earlier_output = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

bytes with_u32(bytes file, std::size_t offset, uint32_t value)
{
    put_u32(file, offset, value);
    return file;
}

bytes cut(bytes file, std::size_t size)
{
    file.resize(size);
    return file;
}

struct refusal_case {
    std::string name;
    bytes file;
    std::string info_line;  // empty: refused before the BITMAP INFO line
    std::string message;
};

TEST_F(refusal, headers_palettes_and_compression)
{
    const bytes color = block_picture(10, 4, 24).file_bytes();
    const bytes eight = block_picture(10, 4, 8).file_bytes();
    bmp_fixture short_head = block_picture(10, 4, 4);
    short_head.info_size = 16;
    const std::string color_info = "BITMAP INFO  10 x 4  24bit-color";
    const refusal_case cases[] = {
        {"empty file", {}, "", "No support BITMAP FILE HEADER."},
        {"13 bytes", cut(color, 13), "", "No support BITMAP FILE HEADER."},
        {"nothing after the file header", cut(color, 14), "", "No support BITMAP INFO HEADER."},
        {"core header", with_u32(color, 14, 12), "", "No support BITMAP INFO HEADER."},
        {"v4 header", with_u32(color, 14, 108), "", "No support BITMAP INFO HEADER."},
        {"v5 header", with_u32(color, 14, 124), "", "No support BITMAP INFO HEADER."},
        {"cut info header", cut(color, 14 + 39), "", "No support BITMAP FILE."},
        {"cut 16-byte header", cut(short_head.file_bytes(), 14 + 15), "", "No support BITMAP FILE."},
        {"width 65636", with_u32(color, 18, 65636), "", "No support BITMAP FILE."},
        {"width 65536", with_u32(color, 18, 65536), "", "No support BITMAP FILE."},
        {"negative width", with_u32(color, 18, uint32_t(-10)), "", "No support BITMAP FILE."},
        {"height 65536", with_u32(color, 22, 65536), "", "No support BITMAP FILE."},
        {"height 2^31 - 1", with_u32(color, 22, 0x7FFFFFFF), "", "No support BITMAP FILE."},
        {"16 bits", with_u32(color, 28, 16), "", "No support BITMAP FILE."},
        {"32 bits", with_u32(color, 28, 32), "", "No support BITMAP FILE."},
        {"0 bits", with_u32(color, 28, 0), "", "No support BITMAP FILE."},
        {"255 palette entries", cut(eight, 54 + 1020), "", "No support BITMAP FILE."},
        {"short 4-bit palette", cut(short_head.file_bytes(), 30 + 60), "", "No support BITMAP FILE."},
        {"short 1-bit palette", cut(block_picture(8, 1, 1).file_bytes(), 54 + 7), "",
            "No support BITMAP FILE."},
        {"RLE8", with_u32(eight, 30, 1), "BITMAP INFO  10 x 4  8bit-color RLE8\n",
            "I'm sory. RLE8 is no support."},
        {"RLE4", with_u32(color, 30, 2), color_info + " RLE4\n", "I'm sory. RLE4 is no support."},
        {"bit fields", with_u32(color, 30, 3), color_info + "\n", "No support BITMAP FILE"},
        {"JPEG inside", with_u32(color, 30, 4), color_info + "\n", "No support BITMAP FILE"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path("out.jpg"), earlier_output);
        run_result result = convert(c.file);
        EXPECT_EQ(result.out, banner_line() + "in.bmp -> out.jpg (Quality:75%)\n" + c.info_line);
        EXPECT_EQ(result.err, c.message + "\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(read_file(path("out.jpg")), earlier_output);

        run_result fresh = convert(c.file, "new.jpg");
        EXPECT_EQ(fresh.err, c.message + "\n");
        EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"in.bmp", "out.jpg"}));
    }
}

// A full-size palette whose pixel data is complete but that has fewer than
// 256 entries declared still needs all 1024 palette bytes.
TEST_F(refusal, small_8_bit_file_with_short_palette)
{
    bytes file(14 + 40 + 16 * 4 + 4, 0x11);
    put_u32(file, 10, 14 + 40 + 16 * 4);
    put_u32(file, 14, 40);
    put_u32(file, 18, 4);
    put_u32(file, 22, 1);
    put_u16(file, 28, 8);
    put_u32(file, 30, 0);
    put_u32(file, 46, 16);  // biClrUsed is not looked at
    run_result result = convert(file);
    EXPECT_EQ(result.err, "No support BITMAP FILE.\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(refusal, short_pixel_data)
{
    for (uint16_t bit_count : {1, 4, 8, 24}) {
        SCOPED_TRACE(bit_count);
        bmp_fixture picture = block_picture(12, 6, bit_count);
        bytes file = picture.file_bytes();
        write_file(path("out.jpg"), earlier_output);
        run_result result = convert(cut(file, file.size() - 1));
        EXPECT_EQ(result.err, "Can'n read BITMAPFILE.\n");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.find("Success"), std::string::npos);
        EXPECT_EQ(read_file(path("out.jpg")), earlier_output) << "part of a JPEG written over it";
        EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"in.bmp", "out.jpg"}));
    }
}

TEST_F(refusal, top_down_file_is_read_as_a_tall_one)
{
    bmp_fixture picture = block_picture(640, 4, 24);
    run_result result = convert(with_u32(picture.file_bytes(), 22, uint32_t(-480)));
    EXPECT_NE(result.out.find("\nBITMAP INFO  640 x -480  24bit-color\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "Can'n read BITMAPFILE.\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(refusal, compressor_errors_end_the_run)
{
    run_result empty = convert(block_picture(0, 3, 24).file_bytes());
    EXPECT_NE(empty.out.find("BITMAP INFO  0 x 3  24bit-color\n"), std::string::npos);
    EXPECT_EQ(empty.err, "Empty JPEG image (DNL not supported)\n");
    EXPECT_EQ(empty.status, 1);
    EXPECT_FALSE(fs::exists(path("out.jpg")));

    write_file(path("in.bmp"), block_picture(64, 64, 24).file_bytes());
    fs::create_symlink("/dev/full", path("full.jpg"));
    run_result full = run({"in.bmp", "full.jpg"});
    EXPECT_EQ(full.err.rfind("Output file write error", 0), 0u) << full.err;
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out.find("Success"), std::string::npos);
}

// The pixel data starts just below 4 GiB and ends beyond it. A 32-bit row
// position wraps to the start of the file and reads the headers and the
// hole after them instead of the picture.
TEST_F(refusal, pixel_data_beyond_4_gib_converts)
{
    bmp_fixture picture = block_picture(64, 64, 24);
    const uint32_t offset = 0xFFFFFF00u;
    bytes file = picture.file_bytes();
    bytes head(file.begin(), file.begin() + 54), data(file.begin() + 54, file.end());
    put_u32(head, 10, offset);
    int fd = open(path("far.bmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(offset)), ssize_t(data.size()));
    close(fd);
    ASSERT_GT(fs::file_size(path("far.bmp")), uint64_t(1) << 32);

    run_result result = run({"-Q100", "far.bmp", "far.jpg"});
    ASSERT_EQ(result.status, 0) << result.err;
    decoded_jpeg jpeg = decode_jpeg(path("far.jpg"));
    ASSERT_TRUE(jpeg.ok);
    int largest = 0;
    for (unsigned y = 0; y < 64; ++y)
        for (unsigned x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(picture.color_at(x, y)[c] - jpeg.color_at(x, y)[c]));
    EXPECT_LE(largest, 6);
}

}  // namespace
