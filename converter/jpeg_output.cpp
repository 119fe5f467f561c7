#include "jpeg_output.h"

#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

void set_parameters(jpeg_compress_struct& compressor, const converter_settings& settings)
{
    jpeg_set_defaults(&compressor);
    // Not forcing baseline keeps the real table values below quality 24;
    // libjpeg then writes SOF1 and prints its own "Caution" line.
    jpeg_set_quality(&compressor, settings.quality, FALSE);
    if (settings.grayscale && compressor.in_color_space != JCS_GRAYSCALE)
        jpeg_set_colorspace(&compressor, JCS_GRAYSCALE);
}

// Has the disk take the JPEG while it grows, so that the sync that ends
// the run waits for its last part only. Starting the kernel's write-back
// is not enough: the sync's cache flush then still costs in proportion to
// the whole file (30 ms of a 40 MB one here). So the file is synced each
// few MiB on a thread of its own while the compression goes on; that
// thread touches nothing but the descriptor, which outlives it.
class early_write_back {
public:
    explicit early_write_back(FILE* output) : fd(fileno(output)) { }
    ~early_write_back()
    {
        if (syncing.joinable())
            syncing.join();
    }
    early_write_back(const early_write_back&) = delete;
    early_write_back& operator=(const early_write_back&) = delete;

    void poll()
    {
        off_t written = lseek(fd, 0, SEEK_CUR);
        if (written < 0 || written - synced < step)
            return;
        if (syncing.joinable())
            syncing.join();
        synced = written;
        try {
            syncing = std::thread([descriptor = fd] { fdatasync(descriptor); });
        } catch (const std::system_error&) {
            // No thread: the sync at the end does it all.
        }
    }
    static constexpr unsigned rows_between_polls = 256;

private:
    static constexpr off_t step = 4 << 20;
    int fd;
    off_t synced = 0;
    std::thread syncing;
};

void write_rows(jpeg_compress_struct& compressor, bmp_reader& reader, FILE* output)
{
    // A call with no rows makes libjpeg write its tables, frame and scan
    // headers (and any "Caution" line) before the reader prints progress.
    jpeg_write_scanlines(&compressor, nullptr, 0);
    early_write_back write_back(output);
    while (compressor.next_scanline < compressor.image_height) {
        JSAMPROW row = reader.read_row(reader);
        jpeg_write_scanlines(&compressor, &row, 1);
        if (compressor.next_scanline % early_write_back::rows_between_polls == 0)
            write_back.poll();
    }
}

}  // namespace

void write_comment_marker(jpeg_compress_struct& compressor, const converter_settings& settings)
{
    if (settings.comment_text.empty())
        return;
    const auto* text = reinterpret_cast<const JOCTET*>(settings.comment_text.data());
    jpeg_write_marker(&compressor, JPEG_COM, text, static_cast<unsigned>(settings.comment_text.size()));
}

void convert_bmp_to_jpeg(
    jpeg_compress_struct& compressor, const converter_settings& settings, FILE* input, FILE* output)
{
    bmp_reader reader;
    install_bmp_reader(reader, compressor, input);
    reader.stored_rows_fd = settings.stored_rows_fd;
    convert_from_reader(compressor, settings, reader, output);
}

void convert_from_reader(
    jpeg_compress_struct& compressor, const converter_settings& settings, bmp_reader& reader, FILE* output)
{
    bmp_open(reader, compressor);
    set_parameters(compressor, settings);
    // libjpeg hands over 4 KiB at a time; a larger stream buffer saves most
    // of the write calls. glibc ignores the size unless given the buffer,
    // which must outlive the stream, closed after this returns.
    static char output_buffer[256 << 10];
    std::setvbuf(output, output_buffer, _IOFBF, sizeof output_buffer);
    jpeg_stdio_dest(&compressor, output);

    jpeg_start_compress(&compressor, TRUE);
    write_comment_marker(compressor, settings);
    write_rows(compressor, reader, output);
    jpeg_finish_compress(&compressor);
    bmp_close(reader);
    jpeg_destroy_compress(&compressor);
}
