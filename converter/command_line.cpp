#include "command_line.h"

#include "messages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

namespace {

constexpr std::size_t longest_name = 255;
constexpr std::size_t longest_comment = 256;
constexpr int usage_for_bad_input = EXIT_FAILURE;

// %s: the two half-width middle dots between 0 and 100.
const char usage_text[] = "  morvel [-Option] BITMAP_FILE_NAME [JPEG_FILE_NAME]\n"
                          "\n"
                          "   -Qn : Compression quality (-Q0%s100 default:75)\n"
                          "   -G  : Output grayscale\n"
                          "   -Cs : Comment (-CMORVEL_TEST) (-C\"MORVEL TEST\")\n"
                          "   -?  : Help\n"
                          "   -V  : JPEG Group's software ver.\n";

// Like scanf's %d: leading white space and one sign, anything after the
// digits ignored. Returns false when no number starts there.
bool read_quality(const char* text, int& quality)
{
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < 0 || value > 100)
        return false;
    quality = static_cast<int>(value);
    return true;
}

void take_option(converter_settings& settings, const char* argument)
{
    const char* value = argument + 2;
    switch (argument[1]) {
    case 'Q':
    case 'q':
        if (!read_quality(value, settings.quality))
            print_usage(usage_for_bad_input);
        break;
    case 'G':
    case 'g': settings.grayscale = true; break;
    case 'C':
    case 'c':
        settings.comment_text = value;
        if (settings.comment_text.size() > longest_comment)
            fatal_error("Comment so long.");
        break;
    case '?':
    case 'H':
    case 'h': print_usage(EXIT_SUCCESS);
    case 'V':
    case 'v': print_version();
    default: break;  // unknown letters and a lone "-" are ignored
    }
}

void take_file_name(converter_settings& settings, const char* argument)
{
    if (settings.name_count == 2)
        print_usage(usage_for_bad_input);
    (settings.name_count == 0 ? settings.input_name : settings.output_name) = argument;
    ++settings.name_count;
}

[[noreturn]] void name_too_long(const char* message)
{
    print_message("%s", message);
    std::exit(usage_for_bad_input);
}

// Where the last part of a path, the file's own name, begins. A "." in a
// folder's name says nothing about the file's extension.
std::size_t file_name_start(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::size_t first_dot_in_file_name(const std::string& path) { return path.find('.', file_name_start(path)); }

// A file name without any "." gets the extension; such a name may be at
// most 251 bytes so that the result still fits in 255.
void add_missing_extension(std::string& name, const char* extension, const char* too_long)
{
    if (name.size() > longest_name)
        name_too_long(too_long);
    if (first_dot_in_file_name(name) != std::string::npos)
        return;
    if (name.size() > longest_name - 4)
        name_too_long(too_long);
    name += extension;
}

// /proc/self/fd/N or /dev/fd/N.
bool names_open_descriptor(const std::string& name)
{
    for (const std::string folder : {"/proc/self/fd/", "/dev/fd/"}) {
        if (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0)
            return name.find_first_not_of("0123456789", folder.size()) == std::string::npos;
    }
    return false;
}

// Whether the locale the environment names, LC_ALL, LC_CTYPE or LANG as
// the C library picks it, says UTF-8 as its codeset ("ja_JP.UTF-8",
// "C.utf8"): the terminal's encoding, even where that locale is not
// installed.
bool named_locale_is_utf8()
{
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(variable);
        if (name && *name)
            break;
    }
    const char* dot = name ? std::strchr(name, '.') : nullptr;
    if (!dot)
        return false;
    std::string codeset;
    for (const char* c = dot + 1; *c && *c != '@'; ++c)
        if (*c != '-' && *c != '_')
            codeset += char(std::tolower(static_cast<unsigned char>(*c)));
    return codeset == "utf8";
}

// "･･" as the terminal shows it: UTF-8 in a UTF-8 locale, otherwise the
// Shift-JIS bytes A5 A5 the text was written in. Asked only here, so a
// conversion never pays for loading the locale.
const char* middle_dots()
{
    const bool utf8 = std::setlocale(LC_CTYPE, "") ? std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0
                                                   : named_locale_is_utf8();
    return utf8 ? "･･" : "\xA5\xA5";
}

}  // namespace

void print_banner()
{
    print_message("MORVEL.EXE Ver" MORVEL_VERSION "  BMP to JPEG converter, (C) the Kavri developers\n\n");
}

void print_usage(int exit_status)
{
    print_message(usage_text, middle_dots());
    std::exit(exit_status);
}

void print_version()
{
    jpeg_error_mgr errors;
    jpeg_std_error(&errors);
    print_message(
        "%s %s\n", errors.jpeg_message_table[JMSG_VERSION], errors.jpeg_message_table[JMSG_COPYRIGHT]);
    std::exit(EXIT_SUCCESS);
}

void parse_command_line(converter_settings& settings, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            take_option(settings, argv[i]);
        else
            take_file_name(settings, argv[i]);
    }
    if (settings.name_count == 0)
        print_usage(usage_for_bad_input);
}

void derive_file_names(converter_settings& settings)
{
    // A descriptor handed down by the caller (Kavri's memory file) names an
    // open file, not one with its extension left off.
    // The same goes for the output: Kavri hands down a file of its own to
    // be written in place.
    if (settings.name_count == 2 && names_open_descriptor(settings.input_name)) {
        if (!names_open_descriptor(settings.output_name))
            add_missing_extension(settings.output_name, ".jpg", "Output file too long.");
        return;
    }
    add_missing_extension(settings.input_name, ".bmp", "Input file too long.");
    if (settings.name_count == 1) {
        std::string& input = settings.input_name;
        // The input's file name has a "." by now; it is cut after the first.
        settings.output_name = input.substr(0, first_dot_in_file_name(input) + 1) + "jpg";
        return;
    }
    add_missing_extension(settings.output_name, ".jpg", "Output file too long.");
}

void print_conversion_line(const converter_settings& settings)
{
    print_message("%s -> %s (Quality:%d%%%s", settings.input_name.c_str(), settings.output_name.c_str(),
        settings.quality, settings.grayscale ? ",Grayscale)\n" : ")\n");
}
