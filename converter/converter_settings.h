#pragma once
// Everything one run of morvel takes from its command line.

#include <string>

struct converter_settings {
    int quality = 75;
    bool grayscale = false;
    std::string comment_text;  // bytes exactly as typed, at most 256
    std::string input_name;
    std::string output_name;
    int name_count = 0;
    // Not from the command line: MORVEL_STORED_ROWS_FD, for a program that
    // starts morvel on a BMP it is still writing (band_plan::stored_rows_fd).
    int stored_rows_fd = -1;
};
