#pragma once
// The two files of a run. The input must be a regular file, since its rows
// are fetched by seeking. The JPEG is written into a new file beside the
// output and takes the output's name only once it is complete and closed,
// so a refused or failed run leaves an existing output as it was. A
// replaced file's mode, owner and group go over to the new one; its hard
// links keep the old picture.

#include "converter_settings.h"

#include <cstdio>

// "Can't open input_file." and status 1 for anything but a regular file.
FILE* open_input(const converter_settings& settings);

// The descriptor MORVEL_STORED_ROWS_FD names, when it is a pipe or a
// stream socket; -1 otherwise, and the input is read as a whole file.
int stored_rows_descriptor();

// Writing the JPEG over the BMP it is read from would lose the picture.
void refuse_output_that_is_input(FILE* input, const converter_settings& settings);

// "Can't open output_file." and status 1 when the output cannot be written.
// Until finish_output succeeds, every exit of the process removes the
// unfinished file.
FILE* open_output(const converter_settings& settings);

// Flushes, syncs and closes the stream, then moves the file into place.
// A failure ends the run through fatal_error.
void finish_output(FILE* output);
