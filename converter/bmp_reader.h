#pragma once
// The image source of morvel: vets a BMP file's headers and palette, then
// hands the compressor one row at a time, top row first. It keeps one stored
// row and the palette, never the picture: each row is fetched by a seek.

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
    bool gray = false;        // 8-bit palette that is a gray ramp
    // 64-bit: offset + height * row length passes 4 GiB for large pictures.
    uint64_t next_row_position = 0;
    uint8_t* palette = nullptr;  // 4-byte entries: blue, green, red, reserved
    uint8_t* row_buffer = nullptr;
};

struct progress_meter {
    unsigned rows_delivered = 0;
    int last_percentage = 0;
};

struct bmp_reader;
using bmp_row_operation = void (*)(bmp_reader& reader, JSAMPROW samples);

struct bmp_reader {
    FILE* input = nullptr;
    bmp_layout layout;
    progress_meter progress;
    bmp_row_operation read_row = nullptr;
};

void bmp_read_color_row(bmp_reader& reader, JSAMPROW samples);
void bmp_read_gray_row(bmp_reader& reader, JSAMPROW samples);

// Declares the source as 8-bit RGB rows delivered by bmp_read_color_row.
void install_bmp_reader(bmp_reader& reader, jpeg_compress_struct& compressor, FILE* input);

// Reads and vets the headers, prints the BITMAP INFO line and sets the
// picture's size; a gray-ramp palette turns the source into gray rows.
// Every refusal ends the run through fatal_error.
void bmp_open(bmp_reader& reader, jpeg_compress_struct& compressor);

void bmp_close(bmp_reader& reader);
