// morvel: converts one BMP file into one JPEG file.

#include "command_line.h"
#include "jpeg_output.h"
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include <jpeglib.h>

namespace {

// A folder opens here as a stream with no bytes in it; it is no more an
// input than a missing file, and must not get as far as the output.
bool is_folder(FILE* file)
{
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

FILE* open_input(const converter_settings& settings)
{
    FILE* input = std::fopen(settings.input_name.c_str(), "rb");
    if (input && is_folder(input)) {
        std::fclose(input);
        input = nullptr;
    }
    if (!input) {
        print_message("Can't open input_file.\n");
        std::exit(EXIT_FAILURE);
    }
    return input;
}

// Opening the output truncates it, so an output that reaches the input
// (same name, another path or a link) would wipe the picture first.
void refuse_output_that_is_input(FILE* input, const converter_settings& settings)
{
    struct stat input_file, output_file;
    if (fstat(fileno(input), &input_file) != 0 ||
        stat(settings.output_name.c_str(), &output_file) != 0)
        return;
    if (input_file.st_dev == output_file.st_dev && input_file.st_ino == output_file.st_ino) {
        std::fprintf(stderr, "Output file is the input file: %s\n", settings.output_name.c_str());
        std::exit(EXIT_FAILURE);
    }
}

FILE* open_output(const converter_settings& settings)
{
    FILE* output = std::fopen(settings.output_name.c_str(), "wb");
    if (!output) {
        print_message("Can't open output_file.\n");
        std::exit(EXIT_FAILURE);
    }
    return output;
}

}  // namespace

int main(int argc, char** argv)
{
    print_banner();
    if (argc < 2)
        print_usage(EXIT_SUCCESS);

    jpeg_compress_struct compressor;
    make_fatal_error_ready(compressor);

    converter_settings settings;
    parse_command_line(settings, argc, argv);
    derive_file_names(settings);
    print_conversion_line(settings);

    FILE* input = open_input(settings);
    refuse_output_that_is_input(input, settings);
    FILE* output = open_output(settings);
    convert_bmp_to_jpeg(compressor, settings, input, output);
    if (std::fclose(output) != 0)
        fatal_error("Output file write error");
    std::fclose(input);

    print_message("Compression : Success.\n");
    return EXIT_SUCCESS;
}
