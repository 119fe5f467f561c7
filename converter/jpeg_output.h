#pragma once
// The conversion step: pulls the rows from bmp_reader and has libjpeg write
// the complete JPEG file. Every failure ends the run through fatal_error or
// libjpeg's standard error handler.

#include "bmp_reader.h"
#include "converter_settings.h"

#include <cstdio>

#include <jpeglib.h>

void write_comment_marker(jpeg_compress_struct& compressor, const converter_settings& settings);

// The compressor must come from make_fatal_error_ready.
void convert_bmp_to_jpeg(
    jpeg_compress_struct& compressor, const converter_settings& settings, FILE* input, FILE* output);

// The same from a reader the caller installed and still owns, so that a
// caller that lives on after a fatal error can close it.
void convert_from_reader(
    jpeg_compress_struct& compressor, const converter_settings& settings, bmp_reader& reader, FILE* output);
