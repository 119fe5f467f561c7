// libFuzzer target: each input is one BMP file, converted by the reader
// and the JPEG output as morvel converts it, into /dev/null. Bytes 6 to 9
// of the file header, which the reader never looks at, pick the quality,
// gray output and the comment, so those paths get fuzzed with the picture.

#include "bmp_reader.h"
#include "jpeg_output.h"
#include "messages.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Static, so that nothing the conversion changed is lost in the jump back.
// The frames the jump leaves hold nothing that needs a destructor.
std::jmp_buf back_to_harness;
jpeg_compress_struct compressor;
bmp_reader reader;
FILE* sink = nullptr;

[[noreturn]] void jump_back(const char*) { std::longjmp(back_to_harness, 1); }

[[noreturn]] void jump_back_from_libjpeg(j_common_ptr) { std::longjmp(back_to_harness, 1); }

void say_nothing(j_common_ptr) { }

converter_settings settings_from(const uint8_t* data, std::size_t size)
{
    converter_settings settings;
    if (size >= 10) {
        settings.quality = data[6] % 101;
        settings.grayscale = data[7] & 1;
        settings.comment_text.assign(data[8] + (data[7] >> 7), char(data[9]));  // 0 to 256 bytes
    }
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The BITMAP INFO and progress lines would only slow the runs down.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    sink = std::fopen("/dev/null", "wb");
    set_fatal_ending(jump_back);
    return sink ? 0 : 1;
}

namespace {

// The input as a file with a descriptor, since the reader fetches its rows
// with pread (a memory stream has none, and would stop every run at the
// first row): a memory file, rewritten for each input.
FILE* open_as_file(const uint8_t* data, std::size_t size)
{
    static int memory_file = memfd_create("fuzz.bmp", MFD_CLOEXEC);
    if (memory_file < 0 || ftruncate(memory_file, 0) != 0 ||
        pwrite(memory_file, data, size, 0) != static_cast<ssize_t>(size) ||
        lseek(memory_file, 0, SEEK_SET) != 0)
        return nullptr;
    int fd = dup(memory_file);
    FILE* input = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!input && fd >= 0)
        close(fd);
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FILE* input = open_as_file(data, size);
    if (!input)
        return 0;
    const converter_settings settings = settings_from(data, size);

    make_fatal_error_ready(compressor);
    compressor.err->error_exit = jump_back_from_libjpeg;
    compressor.err->output_message = say_nothing;
    reader = bmp_reader{};
    install_bmp_reader(reader, compressor, input);
    if (setjmp(back_to_harness) == 0)
        convert_from_reader(compressor, settings, reader, sink);
    bmp_close(reader);
    jpeg_destroy_compress(&compressor);
    std::fclose(input);
    return 0;
}
