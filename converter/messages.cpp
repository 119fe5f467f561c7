#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

jpeg_compress_struct* ready_compressor = nullptr;
jpeg_error_mgr standard_errors;

void print_and_exit(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
    std::exit(EXIT_FAILURE);
}

fatal_ending ending = print_and_exit;

}  // namespace

void print_message(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

void make_fatal_error_ready(jpeg_compress_struct& compressor)
{
    compressor.err = jpeg_std_error(&standard_errors);
    jpeg_create_compress(&compressor);
    ready_compressor = &compressor;
}

void fatal_error(const char* message)
{
    std::fflush(stdout);
    if (ready_compressor)
        jpeg_destroy_compress(ready_compressor);
    ending(message);
    std::exit(EXIT_FAILURE);  // an ending must not return
}

void set_fatal_ending(fatal_ending new_ending) { ending = new_ending; }
