// Whole conversions: the picture that comes back, the stream's layout and
// what the user sees while it runs.

#include "test_support.h"

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace {

const std::string caution = "Caution: quantization tables are too coarse for baseline JPEG\n";
const std::string success = "Compression : Success.\n";

// Tables K.1 and K.2 of the JPEG standard in natural order, and the zigzag
// order in which DQT carries them.
const int luminance_table[64] = {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16,
    24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81,
    104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int chrominance_table[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56,
    99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
const int zigzag[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41,
    34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59,
    52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

std::vector<int> scaled_table(const int* standard, int quality)
{
    quality = std::clamp(quality, 1, 100);
    int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> entries;
    for (int i = 0; i < 64; ++i)
        entries.push_back(std::clamp((standard[zigzag[i]] * scale + 50) / 100, 1, 32767));
    return entries;
}

// Table id and 64 entries of one DQT segment, 8- or 16-bit.
struct quant_table {
    int id = -1;
    bool wide = false;
    std::vector<int> entries;
};

quant_table read_dqt(const bytes& payload)
{
    quant_table table{.id = payload.at(0) & 0x0F, .wide = (payload.at(0) >> 4) != 0};
    for (int i = 0; i < 64; ++i)
        table.entries.push_back(
            table.wide ? payload.at(1 + 2 * i) << 8 | payload.at(2 + 2 * i) : payload.at(1 + i));
    return table;
}

std::vector<uint8_t> markers_of(const std::vector<jpeg_segment>& segments)
{
    std::vector<uint8_t> markers;
    for (const jpeg_segment& segment : segments)
        markers.push_back(segment.marker);
    return markers;
}

const jpeg_segment* find_segment(const std::vector<jpeg_segment>& segments, uint8_t marker)
{
    for (const jpeg_segment& segment : segments)
        if (segment.marker == marker)
            return &segment;
    return nullptr;
}

int largest_difference(const decoded_jpeg& jpeg, const bmp_fixture& picture)
{
    int largest = 0;
    for (unsigned y = 0; y < picture.height; ++y)
        for (unsigned x = 0; x < picture.width; ++x) {
            rgb want = picture.color_at(x, y), got = jpeg.color_at(x, y);
            for (int c = 0; c < 3; ++c)
                largest = std::max(largest, std::abs(int(want[c]) - int(got[c])));
        }
    return largest;
}

std::string progress_of(const std::string& out)
{
    std::size_t begin = out.find("-color");
    begin = out.find('\n', begin) + 1;
    return out.substr(begin, out.rfind(success) - begin);
}

class jpeg_output : public morvel_test {
protected:
    run_result convert(
        const bmp_fixture& picture, std::vector<std::string> options = {}, bool merged = false) const
    {
        write_file(path("in.bmp"), picture.file_bytes());
        options.insert(options.end(), {"in.bmp", "out.jpg"});
        return run(options, merged);
    }
    bytes output() const { return read_file(path("out.jpg")); }
};

struct picture_case {
    uint16_t bit_count;
    uint32_t info_size;
};

TEST_F(jpeg_output, every_depth_and_header_gives_the_picture_back)
{
    const picture_case cases[] = {{1, 40}, {1, 16}, {4, 40}, {4, 16}, {8, 40}, {8, 16}, {24, 40}, {24, 16}};
    for (const picture_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bit_count << " bits, header " << c.info_size);
        bmp_fixture picture = block_picture(50, 40, c.bit_count);
        picture.info_size = c.info_size;
        run_result result = convert(picture, {"-Q100"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        decoded_jpeg jpeg = decode_jpeg(path("out.jpg"));
        ASSERT_TRUE(jpeg.ok);
        EXPECT_EQ(jpeg.components, 3);
        EXPECT_EQ(jpeg.width, 50u);
        EXPECT_EQ(jpeg.height, 40u);
        EXPECT_LE(largest_difference(jpeg, picture), 6);
    }
}

TEST_F(jpeg_output, default_quality_stays_close)
{
    bmp_fixture picture = block_picture(64, 48, 24);
    ASSERT_EQ(convert(picture).status, 0);
    decoded_jpeg jpeg = decode_jpeg(path("out.jpg"));
    ASSERT_TRUE(jpeg.ok);
    EXPECT_LE(largest_difference(jpeg, picture), 24);
}

TEST_F(jpeg_output, messages_in_the_order_the_user_sees_them)
{
    bmp_fixture picture = block_picture(16, 4, 24);
    run_result result = convert(picture, {"-Q23"}, true);
    EXPECT_EQ(result.out,
        banner_line() + "in.bmp -> out.jpg (Quality:23%)\n" + "BITMAP INFO  16 x 4  24bit-color\n" + caution +
            "Compression :  25%\rCompression :  50%\r"
            "Compression :  75%\rCompression : 100%\r" +
            success);
    EXPECT_EQ(result.status, 0);
}

struct progress_case {
    uint16_t height;
    std::string first;
    std::string last_two;
};

TEST_F(jpeg_output, progress_lines)
{
    const progress_case cases[] = {
        {1, "Compression : 100%\r", "Compression : 100%\r"},
        {99, "Compression :   1%\r", "Compression :  98%\rCompression : 100%\r"},
        {200, "Compression :   1%\r", "Compression :  99%\rCompression : 100%\r"},
    };
    for (const progress_case& c : cases) {
        SCOPED_TRACE(c.height);
        run_result result = convert(block_picture(3, c.height, 24));
        ASSERT_EQ(result.status, 0) << result.err;
        std::string progress = progress_of(result.out);
        std::string expected;
        for (int row = 1, shown = 0; row <= c.height; ++row)
            if (100 * row / c.height != shown) {
                shown = 100 * row / c.height;
                char line[32];
                std::snprintf(line, sizeof line, "Compression : %3d%%\r", shown);
                expected += line;
            }
        EXPECT_EQ(progress, expected);
        EXPECT_EQ(progress.rfind(c.first, 0), 0u);
        EXPECT_EQ(progress.substr(progress.size() - c.last_two.size()), c.last_two);
        EXPECT_EQ(std::count(progress.begin(), progress.end(), '\r'), std::min<int>(c.height, 100));
        EXPECT_EQ(progress.find('\n'), std::string::npos);
    }
}

TEST_F(jpeg_output, color_stream_layout)
{
    ASSERT_EQ(convert(block_picture(17, 9, 24)).status, 0);
    bytes file = output();
    std::vector<jpeg_segment> segments = jpeg_segments(file);
    EXPECT_EQ(markers_of(segments),
        (std::vector<uint8_t>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
    EXPECT_EQ(bytes(file.begin(), file.begin() + 20),
        (bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
            0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(segments[4].payload,
        (bytes{0x08, 0x00, 0x09, 0x00, 0x11, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01}));
    const uint8_t dht_ids[] = {0x00, 0x10, 0x01, 0x11};
    const std::size_t dht_sizes[] = {0x1F - 2, 0xB5 - 2, 0x1F - 2, 0xB5 - 2};
    const bytes dht_counts[] = {
        {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
        {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
        {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    };
    for (int i = 0; i < 4; ++i) {
        const bytes& payload = segments[5 + i].payload;
        EXPECT_EQ(payload.size(), dht_sizes[i]);
        EXPECT_EQ(payload.at(0), dht_ids[i]);
        EXPECT_EQ(bytes(payload.begin() + 1, payload.begin() + 17), dht_counts[i]) << i;
    }
    EXPECT_EQ(segments[9].payload, (bytes{0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
    // No restart markers anywhere in the coded data.
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF) {
            EXPECT_FALSE(file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7) << "RST at " << i;
        }
    decoded_jpeg jpeg = decode_jpeg(path("out.jpg"));
    EXPECT_EQ(jpeg.width, 17u);
    EXPECT_EQ(jpeg.height, 9u);
}

TEST_F(jpeg_output, gray_stream_layout)
{
    for (const auto& options : std::vector<std::vector<std::string>>{{"-G"}, {"-g", "-Q20"}}) {
        SCOPED_TRACE(options.back());
        run_result result = convert(block_picture(17, 9, 24), options);
        ASSERT_EQ(result.status, 0);
        bool coarse = options.size() == 2;
        std::vector<jpeg_segment> segments = jpeg_segments(output());
        EXPECT_EQ(markers_of(segments),
            (std::vector<uint8_t>{0xD8, 0xE0, 0xDB, uint8_t(coarse ? 0xC1 : 0xC0), 0xC4, 0xC4, 0xDA, 0xD9}));
        EXPECT_EQ(segments[2].payload.size(), coarse ? 129u : 65u);
        EXPECT_EQ(segments[2].payload[0], coarse ? 0x10 : 0x00);
        EXPECT_EQ(segments[3].payload, (bytes{0x08, 0x00, 0x09, 0x00, 0x11, 0x01, 0x01, 0x11, 0x00}));
        EXPECT_EQ(segments[4].payload[0], 0x00);
        EXPECT_EQ(segments[5].payload[0], 0x10);
        EXPECT_EQ(segments[6].payload, (bytes{0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}));
        EXPECT_EQ(result.err, coarse ? caution : "");
    }
}

struct quality_case {
    int quality;
    uint8_t frame;
    bool wide_luminance;
    bool wide_chrominance;
};

TEST_F(jpeg_output, quantization_tables_follow_quality)
{
    const quality_case cases[] = {
        {100, 0xC0, false, false},
        {75, 0xC0, false, false},
        {50, 0xC0, false, false},
        {24, 0xC0, false, false},
        {23, 0xC1, true, false},
        {20, 0xC1, true, false},
        {19, 0xC1, true, true},
        {1, 0xC1, true, true},
    };
    for (const quality_case& c : cases) {
        SCOPED_TRACE(c.quality);
        run_result result = convert(block_picture(16, 16, 24), {"-Q" + std::to_string(c.quality)});
        ASSERT_EQ(result.status, 0);
        EXPECT_EQ(result.err, c.frame == 0xC1 ? caution : "");
        std::vector<jpeg_segment> segments = jpeg_segments(output());
        ASSERT_GE(segments.size(), 5u);
        quant_table luminance = read_dqt(segments[2].payload);
        quant_table chrominance = read_dqt(segments[3].payload);
        EXPECT_EQ(segments[4].marker, c.frame);
        EXPECT_EQ(luminance.id, 0);
        EXPECT_EQ(chrominance.id, 1);
        EXPECT_EQ(luminance.wide, c.wide_luminance);
        EXPECT_EQ(chrominance.wide, c.wide_chrominance);
        EXPECT_EQ(segments[2].payload.size(), c.wide_luminance ? 129u : 65u);
        EXPECT_EQ(luminance.entries, scaled_table(luminance_table, c.quality));
        EXPECT_EQ(chrominance.entries, scaled_table(chrominance_table, c.quality));
    }
    EXPECT_EQ(scaled_table(luminance_table, 100), std::vector<int>(64, 1));
    EXPECT_EQ(scaled_table(luminance_table, 75)[0], 8);
    EXPECT_EQ(scaled_table(chrominance_table, 75)[0], 9);
}

TEST_F(jpeg_output, quality_zero_is_quality_one)
{
    bmp_fixture picture = block_picture(20, 20, 24);
    run_result zero = convert(picture, {"-Q0"});
    EXPECT_NE(zero.out.find("(Quality:0%)\n"), std::string::npos);
    bytes at_zero = output();
    ASSERT_EQ(convert(picture, {"-Q1"}).status, 0);
    EXPECT_EQ(at_zero, output());
    EXPECT_EQ(zero.status, 0);
}

struct comment_case {
    std::vector<std::string> options;
    std::string text;  // empty: no COM segment
};

TEST_F(jpeg_output, comment_follows_app0)
{
    const std::string longest(256, 'k');
    const comment_case cases[] = {
        {{"-C"}, ""},
        {{"-Cz"}, "z"},
        {{"-C" + longest}, longest},
        {{"-Cfirst", "-c\xA5\xB1 two words\""}, "\xA5\xB1 two words\""},
        {{"-Cfirst", "-C"}, ""},
    };
    for (const comment_case& c : cases) {
        SCOPED_TRACE(c.text.size());
        ASSERT_EQ(convert(block_picture(8, 8, 24), c.options).status, 0);
        bytes file = output();
        std::vector<jpeg_segment> segments = jpeg_segments(file);
        ASSERT_GE(segments.size(), 3u);
        if (c.text.empty()) {
            EXPECT_EQ(find_segment(segments, 0xFE), nullptr);
            EXPECT_EQ(segments[2].marker, 0xDB);
            continue;
        }
        std::size_t length = c.text.size() + 2;
        EXPECT_EQ(bytes(file.begin() + 20, file.begin() + 24),
            (bytes{0xFF, 0xFE, uint8_t(length >> 8), uint8_t(length)}));
        EXPECT_EQ(segments[2].payload, bytes(c.text.begin(), c.text.end()));
        EXPECT_EQ(segments[3].marker, 0xDB);
    }
}

TEST_F(jpeg_output, gray_ramp_gives_a_gray_file_by_itself)
{
    bmp_fixture picture{.width = 40, .height = 24, .bit_count = 8, .palette = gray_ramp_palette()};
    picture.palette[255] = {0, 255, 0};
    for (unsigned y = 0; y < 24; ++y)
        for (unsigned x = 0; x < 40; ++x)
            picture.pixels.push_back(x < 8 ? 255 : (x / 8 * 50 + y / 8 * 20) % 255);
    run_result plain = convert(picture, {"-Q100"});
    EXPECT_NE(plain.out.find("\nBITMAP INFO  40 x 24  8bit-color(grayscale) \n"), std::string::npos);
    bytes without_flag = output();
    decoded_jpeg jpeg = decode_jpeg(path("out.jpg"));
    ASSERT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.components, 1);
    picture.palette[255] = {255, 255, 255};  // index 255 comes out as level 255
    EXPECT_LE(largest_difference(jpeg, picture), 2);
    ASSERT_EQ(convert(picture, {"-Q100", "-G"}).status, 0);
    EXPECT_EQ(output(), without_flag);
}

TEST_F(jpeg_output, color_picture_with_g_becomes_luminance)
{
    bmp_fixture picture = block_picture(32, 32, 8);
    ASSERT_EQ(convert(picture, {"-Q100"}).status, 0);
    EXPECT_EQ(decode_jpeg(path("out.jpg")).components, 3);
    ASSERT_EQ(convert(picture, {"-Q100", "-G"}).status, 0);
    decoded_jpeg jpeg = decode_jpeg(path("out.jpg"));
    ASSERT_EQ(jpeg.components, 1);
    int largest = 0;
    for (unsigned y = 0; y < 32; ++y)
        for (unsigned x = 0; x < 32; ++x) {
            rgb c = picture.color_at(x, y);
            double luminance = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
            largest = std::max(largest, int(std::lround(std::abs(luminance - jpeg.color_at(x, y)[0]))));
        }
    EXPECT_LE(largest, 3);
}

}  // namespace

namespace {

struct peer_case {
    uint16_t bit_count;
    std::vector<std::string> ours;
    std::string theirs;
};

// cjpeg drives the same library with the same defaults, so for the depths
// it reads the two files must be identical byte for byte.
TEST_F(jpeg_output, same_file_as_cjpeg)
{
    const peer_case cases[] = {
        {24, {}, "-quality 75"},
        {24, {"-Q20"}, "-quality 20"},
        {24, {"-G", "-Q90"}, "-grayscale -quality 90"},
        {8, {"-Q60"}, "-quality 60"},
    };
    for (const peer_case& c : cases) {
        SCOPED_TRACE(c.theirs);
        ASSERT_EQ(convert(block_picture(45, 37, c.bit_count), c.ours).status, 0);
        std::string command = "cjpeg " + c.theirs + " -outfile '" + path("peer.jpg").string() + "' '" +
            path("in.bmp").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(output(), read_file(path("peer.jpg")));
    }
}

}  // namespace
