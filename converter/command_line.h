#pragma once
// morvel's dialogue with its user: banner, usage and version texts, the
// option walk and the rules that turn the given names into file names.

#include "converter_settings.h"

void print_banner();
[[noreturn]] void print_usage(int exit_status);
[[noreturn]] void print_version();

// Walks argv[1..argc-1] left to right; options act the moment they are met.
void parse_command_line(converter_settings& settings, int argc, char** argv);

void derive_file_names(converter_settings& settings);

void print_conversion_line(const converter_settings& settings);
