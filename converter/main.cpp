// morvel: converts one BMP file into one JPEG file.

#include "command_line.h"
#include "jpeg_output.h"
#include "messages.h"
#include "run_files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

// A closed standard descriptor would be taken by the next file opened, the
// JPEG, and the messages would be written into it.
void keep_standard_descriptors_open()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            std::_Exit(EXIT_FAILURE);
}

}  // namespace

int main(int argc, char** argv)
{
    keep_standard_descriptors_open();
    print_banner();
    if (argc < 2)
        print_usage(EXIT_SUCCESS);

    jpeg_compress_struct compressor;
    make_fatal_error_ready(compressor);

    converter_settings settings;
    parse_command_line(settings, argc, argv);
    derive_file_names(settings);
    print_conversion_line(settings);

    settings.stored_rows_fd = stored_rows_descriptor();
    FILE* input = open_input(settings);
    refuse_output_that_is_input(input, settings);
    FILE* output = open_output(settings);
    convert_bmp_to_jpeg(compressor, settings, input, output);
    finish_output(output);
    std::fclose(input);

    print_message("Compression : Success.\n");
    return EXIT_SUCCESS;
}
