#pragma once
// morvel's output channels: ordinary messages on standard output, each
// flushed at once so they keep their order with the compressor's lines on
// standard error, and the single fatal path.

[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

struct jpeg_compress_struct;

// Creates the compressor with libjpeg's standard error handler and keeps it,
// so that fatal_error can release it from anywhere in the run.
void make_fatal_error_ready(jpeg_compress_struct& compressor);

// Message and line end on standard error, compressor released, status 1.
[[noreturn]] void fatal_error(const char* message);

// What fatal_error does once the compressor is released; by default it
// prints the message and ends the process. A fuzzing harness, which must
// outlive every refusal, puts a jump back to itself here.
using fatal_ending = void (*)(const char* message);
void set_fatal_ending(fatal_ending ending);
