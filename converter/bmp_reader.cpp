#include "bmp_reader.h"

#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

constexpr std::size_t file_header_size = 14;
constexpr std::size_t longest_info_header = 40;

// One band of stored rows: small, so that the first one, the one the
// compressor waits for, comes in one short read, and memory stays flat
// whatever the picture's size.
constexpr uint32_t band_bytes = 1 << 17;

uint16_t read_u16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t read_u32(const uint8_t* bytes)
{
    return read_u16(bytes) | static_cast<uint32_t>(read_u16(bytes + 2)) << 16;
}

bool read_exactly(FILE* input, void* buffer, std::size_t size)
{
    return std::fread(buffer, 1, size, input) == size;
}

uint8_t* allocate_or_die(std::size_t size)
{
    auto* memory = static_cast<uint8_t*>(std::malloc(size));
    if (!memory)
        fatal_error("Not enough memory.");
    return memory;
}

// The band slots in huge pages where the system gives them for the asking:
// two page faults for 4 MiB instead of a thousand, which cost the reading
// thread as much as reading the first eight bands from the page cache.
uint8_t* allocate_band_memory(std::size_t size)
{
    constexpr std::size_t huge_page = 2 << 20;
    if (size < huge_page)
        return allocate_or_die(size);
    // A whole number of huge pages: at most one more than the slots fill,
    // the same for every picture.
    std::size_t rounded = (size + huge_page - 1) / huge_page * huge_page;
    auto* memory = static_cast<uint8_t*>(std::aligned_alloc(huge_page, rounded));
    if (!memory)
        fatal_error("Not enough memory.");
    madvise(memory, rounded, MADV_HUGEPAGE);
    return memory;
}

// Sizes are kept in 16 bits; a larger one cut down to them would be
// another picture made of misread rows.
bool fits_in_16_bits(uint32_t size) { return size <= UINT16_MAX; }

bool is_top_down(uint32_t height) { return static_cast<int32_t>(height) < 0; }

void read_headers(bmp_layout& layout, FILE* input)
{
    uint8_t file_header[file_header_size];
    if (!read_exactly(input, file_header, sizeof file_header))
        fatal_error("No support BITMAP FILE HEADER.");

    // Only the low byte of biSize is looked at: 296 reads as 40.
    uint8_t info[longest_info_header] = {};
    if (!read_exactly(input, info, 1) || (info[0] != 16 && info[0] != 40))
        fatal_error("No support BITMAP INFO HEADER.");
    if (!read_exactly(input, info + 1, info[0] - 1u))
        fatal_error("No support BITMAP FILE.");

    layout.pixel_offset = read_u32(file_header + 10);
    uint32_t width = read_u32(info + 4), height = read_u32(info + 8);
    if (!fits_in_16_bits(width) || !(fits_in_16_bits(height) || is_top_down(height)))
        fatal_error("No support BITMAP FILE.");
    // A top-down file's negative height keeps only its low 16 bits, as
    // every size did once; the rows it names then lie beyond the file.
    layout.width = static_cast<uint16_t>(width);
    layout.height = static_cast<uint16_t>(height);
    layout.bit_count = read_u16(info + 14);
    layout.compression = info[0] == 40 ? read_u32(info + 16) : 0;
}

// Entries 0 to 254 must be (i, i, i); entry 255 is deliberately not compared.
bool is_gray_ramp(const uint8_t* palette)
{
    for (int i = 0; i < 255; ++i) {
        const uint8_t* entry = palette + 4 * i;
        if (entry[0] != i || entry[1] != i || entry[2] != i)
            return false;
    }
    return true;
}

struct depth_layout {
    std::size_t palette_entries;
    uint32_t row_bytes;  // stored bytes of one row before the filler
};

depth_layout layout_for_depth(uint16_t bit_count, uint32_t width)
{
    switch (bit_count) {
    case 24: return {0, 3 * width};
    case 8: return {256, width};
    case 4: return {16, (width + 1) / 2};
    case 1: return {2, (width + 7) / 8};
    default: fatal_error("No support BITMAP FILE.");
    }
}

void read_palette(bmp_layout& layout, FILE* input, std::size_t entries)
{
    if (entries == 0)
        return;
    layout.palette = allocate_or_die(4 * entries);
    if (!read_exactly(input, layout.palette, 4 * entries))
        fatal_error("No support BITMAP FILE.");
    layout.gray = layout.bit_count == 8 && is_gray_ramp(layout.palette);
}

void print_bitmap_info(const bmp_layout& layout)
{
    print_message("BITMAP INFO  %d x %d  %dbit-color%s", static_cast<int16_t>(layout.width),
        static_cast<int16_t>(layout.height), static_cast<int16_t>(layout.bit_count),
        layout.gray ? "(grayscale) " : "");
    switch (layout.compression) {
    case 0: print_message("\n"); break;
    case 1: print_message(" RLE8\n"); fatal_error("I'm sory. RLE8 is no support.");
    case 2: print_message(" RLE4\n"); fatal_error("I'm sory. RLE4 is no support.");
    default: print_message("\n"); fatal_error("No support BITMAP FILE");
    }
}

void count_progress(bmp_reader& reader)
{
    progress_meter& progress = reader.progress;
    ++progress.rows_delivered;
    int percentage = static_cast<int>(100u * progress.rows_delivered / reader.layout.height);
    if (percentage != progress.last_percentage) {
        progress.last_percentage = percentage;
        print_message("Compression : %3d%%\r", percentage);
    }
}

// Rows are stored bottom row first, so the walk goes from the end of the
// pixel data towards its start, a band at a time.
void take_next_band(bmp_layout& layout)
{
    band next = layout.bands->next();
    if (!next.complete && next.error == ESPIPE)
        fatal_error("BITMAP FILE READ ERROR");
    // The first row to deliver ends the band, so a short band lacks it.
    if (!next.complete)
        fatal_error("Can'n read BITMAPFILE.");
    layout.current_band = next;
    layout.band_rows_left = next.row_count;
}

// Reading starts once the file is known to be taken, while the compressor
// is still being set up.
void start_reading_bands(bmp_layout& layout, FILE* input, int stored_rows_fd)
{
    band_plan plan;
    plan.fd = fileno(input);
    plan.stored_rows_fd = stored_rows_fd;
    plan.memory = layout.band_memory;
    plan.end = layout.pixel_end;
    plan.row_length = layout.row_length;
    plan.rows_per_band = layout.band_capacity;
    plan.rows = layout.height;
    layout.bands = new (std::nothrow) band_reader(plan);
    if (!layout.bands)
        fatal_error("Not enough memory.");
}

uint8_t* fetch_next_row(bmp_reader& reader)
{
    bmp_layout& layout = reader.layout;
    count_progress(reader);
    if (layout.band_rows_left == 0)
        take_next_band(layout);
    --layout.band_rows_left;
    return layout.current_band.rows + std::size_t(layout.band_rows_left) * layout.row_length;
}

unsigned palette_index(const bmp_layout& layout, const uint8_t* row, unsigned k)
{
    switch (layout.bit_count) {
    case 8: return row[k];
    case 4: return k % 2 ? row[k / 2] & 0x0F : row[k / 2] >> 4;
    default: return row[k / 8] >> (7 - k % 8) & 1;
    }
}

}  // namespace

void install_bmp_reader(bmp_reader& reader, jpeg_compress_struct& compressor, FILE* input)
{
    reader.input = input;
    reader.read_row = bmp_read_color_row;
    compressor.in_color_space = JCS_EXT_BGR;
    compressor.input_components = 3;
    compressor.data_precision = 8;
}

void bmp_open(bmp_reader& reader, jpeg_compress_struct& compressor)
{
    bmp_layout& layout = reader.layout;
    advise_end_of_file(fileno(reader.input), band_bytes);
    read_headers(layout, reader.input);
    depth_layout depth = layout_for_depth(layout.bit_count, layout.width);
    read_palette(layout, reader.input, depth.palette_entries);
    layout.row_length = (depth.row_bytes + 3) / 4 * 4;
    layout.band_capacity = std::clamp<uint32_t>(
        band_bytes / std::max<uint32_t>(layout.row_length, 1), 1, std::max<uint32_t>(layout.height, 1));
    layout.band_memory =
        allocate_band_memory(band_reader::band_slots * std::size_t(layout.band_capacity) * layout.row_length);
    if (layout.palette)  // one spare byte: entries are copied four bytes at a time
        layout.sample_row = allocate_or_die(3 * std::size_t(layout.width) + 1);
    layout.pixel_end = layout.pixel_offset + static_cast<uint64_t>(layout.height) * layout.row_length;
    print_bitmap_info(layout);
    start_reading_bands(layout, reader.input, reader.stored_rows_fd);

    compressor.image_width = layout.width;
    compressor.image_height = layout.height;
    compressor.data_precision = 8;
    if (layout.gray) {
        compressor.in_color_space = JCS_GRAYSCALE;
        compressor.input_components = 1;
        reader.read_row = bmp_read_gray_row;
    }
}

JSAMPROW bmp_read_color_row(bmp_reader& reader)
{
    // Stored rows are blue, green, red already: handed over as they lie.
    uint8_t* row = fetch_next_row(reader);
    const bmp_layout& layout = reader.layout;
    if (layout.bit_count == 24)
        return row;
    uint8_t* samples = layout.sample_row;
    for (unsigned k = 0; k < layout.width; ++k)
        std::memcpy(samples + 3 * k, layout.palette + 4 * palette_index(layout, row, k), 4);
    return samples;
}

JSAMPROW bmp_read_gray_row(bmp_reader& reader)
{
    // In a gray ramp the palette index is the gray level itself.
    return fetch_next_row(reader);
}

void bmp_close(bmp_reader& reader)
{
    bmp_layout& layout = reader.layout;
    delete layout.bands;  // first: its thread reads into the band memory
    layout.bands = nullptr;
    std::free(layout.band_memory);
    std::free(layout.sample_row);
    std::free(layout.palette);
    layout.band_memory = layout.sample_row = layout.palette = nullptr;
}
