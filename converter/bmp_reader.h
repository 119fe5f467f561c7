#pragma once
// The image source of morvel: vets a BMP file's headers and palette, then
// hands the compressor one row at a time, top row first, in the file's own
// blue-green-red order. It keeps a few bands of stored rows (band_reader)
// and the palette, never the picture.

#include "band_reader.h"

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

struct bmp_layout {
    uint32_t pixel_offset = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bit_count = 0;
    uint32_t compression = 0;
    uint32_t row_length = 0;  // stored bytes of one row, filler included
    bool gray = false;  // 8-bit palette that is a gray ramp
    // Just past the top row, the last one stored. 64-bit: offset + height *
    // row length passes 4 GiB for large pictures.
    uint64_t pixel_end = 0;
    uint8_t* palette = nullptr;  // 4-byte entries: blue, green, red, reserved
    uint8_t* band_memory = nullptr;  // band_reader's slots
    uint32_t band_capacity = 0;  // rows
    band_reader* bands = nullptr;
    // Stored rows in file order; the next row to deliver is the highest one
    // not yet delivered.
    band current_band;
    uint32_t band_rows_left = 0;
    uint8_t* sample_row = nullptr;  // a palette row expanded to blue, green, red
};

struct progress_meter {
    unsigned rows_delivered = 0;
    int last_percentage = 0;
};

struct bmp_reader;
// Returns the next row's samples, valid until the next call.
using bmp_row_operation = JSAMPROW (*)(bmp_reader& reader);

struct bmp_reader {
    FILE* input = nullptr;
    int stored_rows_fd = -1;  // see band_plan
    bmp_layout layout;
    progress_meter progress;
    bmp_row_operation read_row = nullptr;
};

JSAMPROW bmp_read_color_row(bmp_reader& reader);
JSAMPROW bmp_read_gray_row(bmp_reader& reader);

// Declares the source as 8-bit blue-green-red rows (libjpeg's JCS_EXT_BGR)
// delivered by bmp_read_color_row; libjpeg converts them exactly as it does
// RGB, so the JPEG is the same.
void install_bmp_reader(bmp_reader& reader, jpeg_compress_struct& compressor, FILE* input);

// Reads and vets the headers, prints the BITMAP INFO line and sets the
// picture's size; a gray-ramp palette turns the source into gray rows.
// Every refusal ends the run through fatal_error.
void bmp_open(bmp_reader& reader, jpeg_compress_struct& compressor);

void bmp_close(bmp_reader& reader);
