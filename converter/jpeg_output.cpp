#include "jpeg_output.h"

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

void write_rows(jpeg_compress_struct& compressor, bmp_reader& reader)
{
    // A call with no rows makes libjpeg write its tables, frame and scan
    // headers (and any "Caution" line) before the reader prints progress.
    jpeg_write_scanlines(&compressor, nullptr, 0);
    while (compressor.next_scanline < compressor.image_height) {
        JSAMPROW row = reader.read_row(reader);
        jpeg_write_scanlines(&compressor, &row, 1);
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
    write_rows(compressor, reader);
    jpeg_finish_compress(&compressor);
    bmp_close(reader);
    jpeg_destroy_compress(&compressor);
}
