#include "test_support.h"

#include <algorithm>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <jpeglib.h>

namespace fs = std::filesystem;

rgb bmp_fixture::color_at(unsigned x, unsigned y) const
{
    uint32_t value = pixels.at(y * width + x);
    if (bit_count == 24)
        return {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return palette.at(value);
}

uint32_t bmp_fixture::row_length() const { return (uint32_t(width) * bit_count + 31) / 32 * 4; }

uint32_t bmp_fixture::pixel_offset() const
{
    uint32_t entries = bit_count == 24 ? 0 : 1u << bit_count;
    return 14 + info_size + 4 * entries;
}

namespace {

void store_pixel(bytes& row, uint16_t bit_count, unsigned x, uint32_t value)
{
    switch (bit_count) {
    case 24:
        row[3 * x] = uint8_t(value);
        row[3 * x + 1] = uint8_t(value >> 8);
        row[3 * x + 2] = uint8_t(value >> 16);
        break;
    case 8: row[x] = uint8_t(value); break;
    case 4: row[x / 2] |= uint8_t(x % 2 ? value : value << 4); break;
    case 1: row[x / 8] |= uint8_t((value & 1) << (7 - x % 8)); break;
    }
}

}  // namespace

bytes bmp_fixture::file_bytes() const
{
    bytes data(pixel_offset());
    data[0] = 'B', data[1] = 'M';
    put_u32(data, 10, pixel_offset());
    put_u32(data, 14, info_size);
    put_u32(data, 18, width);
    put_u32(data, 22, height);
    put_u16(data, 26, 1);
    put_u16(data, 28, bit_count);
    if (info_size >= 40)
        put_u32(data, 30, compression);
    std::size_t at = 14 + info_size;
    for (std::size_t i = 0; bit_count != 24 && i < (1u << bit_count); ++i, at += 4) {
        rgb color = i < palette.size() ? palette[i] : rgb{};
        data[at] = color[2], data[at + 1] = color[1], data[at + 2] = color[0];
    }
    for (int y = height - 1; y >= 0; --y) {
        bytes row(row_length(), 0);
        for (unsigned x = 0; x < width; ++x)
            store_pixel(row, bit_count, x, pixels.at(y * width + x));
        data.insert(data.end(), row.begin(), row.end());
    }
    put_u32(data, 2, uint32_t(data.size()));
    return data;
}

bmp_fixture block_picture(uint16_t width, uint16_t height, uint16_t bit_count)
{
    bmp_fixture picture{.width = width, .height = height, .bit_count = bit_count};
    unsigned entries = bit_count == 24 ? 0 : 1u << bit_count;
    for (unsigned i = 0; i < entries; ++i)
        picture.palette.push_back(
            {uint8_t(40 + i * 97), uint8_t(230 - i * 53), uint8_t(i % 2 ? 220 : 30 + i * 11)});
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            unsigned bx = x / 16, by = y / 16, key = bx * 7 + by * 3 + bx * by;
            uint32_t value =
                entries ? key % entries : (key * 0x3A5F17u + bx * 0x400000u + by * 0x80u) & 0xFFFFFF;
            picture.pixels.push_back(value);
        }
    return picture;
}

std::vector<rgb> gray_ramp_palette()
{
    std::vector<rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
    return palette;
}

void put_u16(bytes& data, std::size_t offset, uint16_t value)
{
    data.at(offset) = uint8_t(value);
    data.at(offset + 1) = uint8_t(value >> 8);
}

void put_u32(bytes& data, std::size_t offset, uint32_t value)
{
    put_u16(data, offset, uint16_t(value));
    put_u16(data, offset + 2, uint16_t(value >> 16));
}

void write_file(const fs::path& path, const bytes& data)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    ASSERT_TRUE(file.good()) << path;
}

bytes read_file(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(file), {});
}

namespace {

std::string read_text(const fs::path& path)
{
    bytes data = read_file(path);
    return std::string(data.begin(), data.end());
}

[[noreturn]] void exec_morvel(const fs::path& folder, const std::vector<std::string>& args,
    const fs::path& out, const fs::path& err, const run_identity* user)
{
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    int err_fd = out == err ? out_fd : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || chdir(folder.c_str()) != 0)
        _exit(127);
    if (user && (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0))
        _exit(127);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(MORVEL_PATH)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(MORVEL_PATH, argv.data());
    _exit(127);
}

run_result run_morvel_in_child(const fs::path& folder, const std::vector<std::string>& args, bool merged,
    std::chrono::seconds limit, const run_identity* user)
{
    // The captured streams live beside the folder so they never show up
    // among the files a run creates.
    fs::path out = folder.string() + ".out", err = merged ? out : fs::path(folder.string() + ".err");
    pid_t child = fork();
    if (child == 0)
        exec_morvel(folder, args, out, err, user);
    run_result result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_text(out);
    if (!merged)
        result.err = read_text(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

}  // namespace

run_result run_morvel(
    const fs::path& folder, const std::vector<std::string>& args, bool merged, std::chrono::seconds limit)
{
    return run_morvel_in_child(folder, args, merged, limit, nullptr);
}

run_result run_morvel_as(
    const run_identity& user, const fs::path& folder, const std::vector<std::string>& args)
{
    return run_morvel_in_child(folder, args, false, std::chrono::seconds(120), &user);
}

std::vector<std::string> folder_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string banner_line()
{
    return "MORVEL.EXE Ver1.01  BMP to JPEG converter, (C) the Kavri developers\n\n";
}

std::string usage_text(const std::string& middle_dots)
{
    return "  morvel [-Option] BITMAP_FILE_NAME [JPEG_FILE_NAME]\n"
           "\n"
           "   -Qn : Compression quality (-Q0" +
        middle_dots +
        "100 default:75)\n"
        "   -G  : Output grayscale\n"
        "   -Cs : Comment (-CMORVEL_TEST) (-C\"MORVEL TEST\")\n"
        "   -?  : Help\n"
        "   -V  : JPEG Group's software ver.\n";
}

scoped_env::scoped_env(const char* variable, const char* value) : name(variable)
{
    const char* old = std::getenv(variable);
    was_set = old != nullptr;
    before = old ? old : "";
    if (value)
        setenv(variable, value, 1);
    else
        unsetenv(variable);
}

scoped_env::~scoped_env()
{
    if (was_set)
        setenv(name.c_str(), before.c_str(), 1);
    else
        unsetenv(name.c_str());
}

rgb decoded_jpeg::color_at(unsigned x, unsigned y) const
{
    const uint8_t* sample = &samples.at((y * width + x) * components);
    if (components == 1)
        return {sample[0], sample[0], sample[0]};
    return {sample[0], sample[1], sample[2]};
}

namespace {

struct jump_on_error {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jump_out(j_common_ptr info) { std::longjmp(reinterpret_cast<jump_on_error*>(info->err)->jump, 1); }

}  // namespace

decoded_jpeg decode_jpeg(const fs::path& path)
{
    decoded_jpeg picture;
    bytes file = read_file(path);
    jpeg_decompress_struct info;
    jump_on_error errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jump_out;
    jpeg_create_decompress(&info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return decoded_jpeg{};
    }
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    // Plain replication of chroma, so flat blocks come back flat up to
    // their edges instead of blending with their neighbours.
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    picture.width = info.output_width;
    picture.height = info.output_height;
    picture.components = info.output_components;
    picture.samples.resize(std::size_t(picture.width) * picture.height * picture.components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row =
            &picture.samples[std::size_t(info.output_scanline) * picture.width * picture.components];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    picture.ok = true;
    return picture;
}

std::vector<jpeg_segment> jpeg_segments(const bytes& file)
{
    std::vector<jpeg_segment> segments;
    if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8)
        return segments;
    segments.push_back({0xD8, {}});
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        uint8_t marker = file[at + 1];
        std::size_t length = file[at + 2] << 8 | file[at + 3];
        if (length < 2 || at + 2 + length > file.size())
            break;
        segments.push_back({marker, bytes(file.begin() + at + 4, file.begin() + at + 2 + length)});
        at += 2 + length;
        if (marker == 0xDA)
            break;
    }
    if (file.size() >= 2 && file[file.size() - 2] == 0xFF && file.back() == 0xD9)
        segments.push_back({0xD9, {}});
    return segments;
}

static uint64_t page_size() { return uint64_t(sysconf(_SC_PAGESIZE)); }

// Pages of [start, start + length) of the file that are in the page cache.
static uint64_t cached_pages(int fd, uint64_t start, uint64_t length)
{
    uint64_t page = page_size();
    void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
    if (view == MAP_FAILED)
        return 0;
    std::vector<unsigned char> cached(length / page);
    uint64_t count = 0;
    if (mincore(view, length, cached.data()) == 0)
        for (unsigned char flags : cached)
            count += flags & 1;
    munmap(view, length);
    return count;
}

bool drop_from_cache(int fd)
{
    uint64_t page = page_size();
    struct stat info;
    return fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0 && fstat(fd, &info) == 0 &&
        cached_pages(fd, 0, uint64_t(info.st_size) / page * page) == 0;
}

void morvel_test::SetUp()
{
    std::string pattern = (fs::path(::testing::TempDir()) / "morvel-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
}

void morvel_test::TearDown() { fs::remove_all(folder); }
