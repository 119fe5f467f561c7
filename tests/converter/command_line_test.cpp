// The command line as a user meets it: texts, options, file names, statuses.

#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

namespace fs = std::filesystem;

namespace {

class command_line : public morvel_test {
protected:
    void put_picture(const std::string& name) const
    {
        fs::create_directories(path(name).parent_path());
        write_file(path(name), block_picture(8, 8, 24).file_bytes());
    }
};

struct usage_case {
    std::vector<std::string> args;
    int status;
};

TEST_F(command_line, usage_text_and_status)
{
    put_picture("a.bmp");
    scoped_env locale("LC_ALL", "C");
    const usage_case cases[] = {
        {{}, 0},
        {{"-?"}, 0},
        {{"-H"}, 0},
        {{"-h", "a.bmp"}, 0},
        {{"-Q101", "a.bmp"}, 1},
        {{"-Q", "a.bmp"}, 1},
        {{"-Qx", "a.bmp"}, 1},
        {{"-Q-1", "a.bmp"}, 1},
        {{"-Q200", "-V", "a.bmp"}, 1},
        {{"a.bmp", "b.jpg", "c.jpg"}, 1},
        {{"-G"}, 1},
        {{"-Q50", "-C", "-X"}, 1},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        run_result result = run(c.args);
        EXPECT_EQ(result.out, banner_line() + usage_text(shift_jis_dots));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, c.status);
    }
    EXPECT_FALSE(fs::exists(path("a.jpg")));
    EXPECT_FALSE(fs::exists(path("b.jpg")));
}

TEST_F(command_line, a_third_name_stops_before_later_options)
{
    scoped_env locale("LC_ALL", "C");
    run_result result = run({"a", "b", "c", "-C" + std::string(300, 'x')});
    EXPECT_EQ(result.out, banner_line() + usage_text(shift_jis_dots));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
}

struct locale_case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    std::string middle_dots;
};

// The two half-width middle dots are shown as the terminal's locale
// encodes them; the rest of the text is ASCII in every locale.
TEST_F(command_line, usage_dots_follow_the_locale)
{
    const std::string utf8_dots = "\xEF\xBD\xA5\xEF\xBD\xA5";
    const locale_case cases[] = {
        {"C.UTF-8", nullptr, nullptr, utf8_dots},
        {"C.utf8", "C", "C", utf8_dots},
        {nullptr, "C.UTF-8", "C", utf8_dots},
        {nullptr, nullptr, "C.UTF-8", utf8_dots},
        {"C", "C.UTF-8", "C.UTF-8", shift_jis_dots},
        {"POSIX", nullptr, nullptr, shift_jis_dots},
        {nullptr, nullptr, nullptr, shift_jis_dots},
        // Not installed: the codeset the name gives.
        {"xx_NO.UTF-8", nullptr, nullptr, utf8_dots},
        {nullptr, nullptr, "ja_JP.utf8", utf8_dots},
        {"xx_NO.eucJP", nullptr, nullptr, shift_jis_dots},
        {"xx_NO", nullptr, nullptr, shift_jis_dots},
    };
    for (const locale_case& c : cases) {
        SCOPED_TRACE(::testing::Message()
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
            << (c.lang ? c.lang : "-"));
        scoped_env all("LC_ALL", c.lc_all), ctype("LC_CTYPE", c.lc_ctype), lang("LANG", c.lang);
        run_result result = run({"-?"});
        EXPECT_EQ(result.out, banner_line() + usage_text(c.middle_dots));
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

// Closed standard streams: the JPEG must not be opened as descriptor 1
// and get the banner and the progress lines.
TEST_F(command_line, closed_standard_streams_stay_out_of_the_jpeg)
{
    put_picture("in.bmp");
    write_file(path("out.jpg"), bytes{'o', 'l', 'd'});
    const std::string command =
        "cd '" + folder.string() + "' && exec '" MORVEL_PATH "' in.bmp out.jpg <&- >&- 2>&-";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const decoded_jpeg jpeg = decode_jpeg(path("out.jpg"));
    EXPECT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.width, 8u);
    EXPECT_EQ(read_file(path("out.jpg")).at(0), 0xFF);
}

TEST_F(command_line, version_line_comes_from_the_linked_library)
{
    jpeg_error_mgr errors;
    jpeg_std_error(&errors);
    std::string version = std::string(errors.jpeg_message_table[JMSG_VERSION]) + " " +
        errors.jpeg_message_table[JMSG_COPYRIGHT] + "\n";
    for (const auto& args :
        std::vector<std::vector<std::string>>{{"-V"}, {"-v", "a.bmp"}, {"-V", "-Q200"}, {"-G", "-v", "-?"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        run_result result = run(args);
        EXPECT_EQ(result.out, banner_line() + version);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

struct quality_case {
    std::string option;
    std::string shown;
};

TEST_F(command_line, quality_value_forms)
{
    put_picture("a.bmp");
    const quality_case cases[] = {
        {"-Q50abc", "(Quality:50%)"},
        {"-q 7", "(Quality:7%)"},
        {"-Q+100", "(Quality:100%)"},
        {"-Q0", "(Quality:0%)"},
        {"-X", "(Quality:75%)"},
        {"-", "(Quality:75%)"},
    };
    for (const quality_case& c : cases) {
        SCOPED_TRACE(c.option);
        run_result result = run({c.option, "a.bmp"});
        EXPECT_NE(result.out.find("a.bmp -> a.jpg " + c.shown + "\n"), std::string::npos) << result.out;
        EXPECT_EQ(result.status, 0);
    }
    run_result last_wins = run({"-Q10", "a.bmp", "-q60"});
    EXPECT_NE(last_wins.out.find("(Quality:60%)\n"), std::string::npos);
}

TEST_F(command_line, grayscale_flag_shows_on_the_conversion_line)
{
    put_picture("a.bmp");
    for (const std::string option : {"-G", "-g"}) {
        run_result result = run({"a.bmp", option, "-Q30"});
        EXPECT_EQ(result.out.substr(0, result.out.find("BITMAP")),
            banner_line() + "a.bmp -> a.jpg (Quality:30%,Grayscale)\n");
        EXPECT_EQ(result.status, 0);
    }
}

struct naming_case {
    std::vector<std::string> args;
    std::string input;  // file read
    std::string output;  // file written
};

TEST_F(command_line, file_name_rules)
{
    const std::string long_stem(251, 'p');
    const naming_case cases[] = {
        {{"picture"}, "picture.bmp", "picture.jpg"},
        {{"a.b.bmp"}, "a.b.bmp", "a.jpg"},
        {{"in.bmp", "out"}, "in.bmp", "out.jpg"},
        {{"out.png", "-G", "in.bmp"}, "out.png", "in.bmp"},
        {{"in.bmp", "out.png"}, "in.bmp", "out.png"},
        {{"pic.tar.bmp"}, "pic.tar.bmp", "pic.jpg"},
        // A "." in a folder's name is no extension: the JPEG lands beside
        // the input, never beside the folder.
        {{"dir.x/pic"}, "dir.x/pic.bmp", "dir.x/pic.jpg"},
        {{"x.y/pic.bmp"}, "x.y/pic.bmp", "x.y/pic.jpg"},
        {{"./in.bmp"}, "./in.bmp", "./in.jpg"},
        {{"a.b/c.d/pic.x.bmp"}, "a.b/c.d/pic.x.bmp", "a.b/c.d/pic.jpg"},
        {{"in.bmp", "dir.x/out"}, "in.bmp", "dir.x/out.jpg"},
        {{"in.bmp", "dir.x/out.png"}, "in.bmp", "dir.x/out.png"},
        {{long_stem}, long_stem + ".bmp", long_stem + ".jpg"},
        {{"in.bmp", long_stem}, "in.bmp", long_stem + ".jpg"},
    };
    const bytes unrelated = {'m', 'i', 'n', 'e'};
    for (const char* name : {"x.jpg", "dir.jpg", ".jpg"})
        write_file(path(name), unrelated);
    for (const naming_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        put_picture(c.input);
        run_result result = run(c.args);
        EXPECT_NE(result.out.find(c.input + " -> " + c.output + " (Quality:"), std::string::npos)
            << result.out;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(decode_jpeg(path(c.output)).ok);
        fs::remove(path(c.output));
    }
    for (const char* name : {"x.jpg", "dir.jpg", ".jpg"})
        EXPECT_EQ(read_file(path(name)), unrelated) << name;
}

TEST_F(command_line, an_inherited_descriptor_is_read_as_named)
{
    put_picture("in.bmp");
    const int fd = open(path("in.bmp").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string n = std::to_string(fd);
    for (const std::string folder : {"/proc/self/fd/", "/dev/fd/"}) {
        SCOPED_TRACE(folder);
        run_result result = run({folder + n, "out"});
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_TRUE(decode_jpeg(path("out.jpg")).ok);
        fs::remove(path("out.jpg"));
    }
    // Alone, the name follows the usual rule and gets its extension.
    run_result alone = run({"/proc/self/fd/" + n});
    EXPECT_NE(alone.out.find("/proc/self/fd/" + n + ".bmp"), std::string::npos) << alone.out;
    EXPECT_NE(alone.status, 0);
    close(fd);
}

struct too_long_case {
    std::vector<std::string> args;
    std::string message;
};

TEST_F(command_line, names_too_long_convert_nothing)
{
    const too_long_case cases[] = {
        {{std::string(256, 'a')}, "Input file too long."},
        {{std::string(252, 'a')}, "Input file too long."},
        {{std::string(251, 'a') + ".bmp" + "x", "b.jpg"}, "Input file too long."},
        {{"a.bmp", std::string(252, 'b') + ".jpg"}, "Output file too long."},
        {{"a.bmp", std::string(252, 'b')}, "Output file too long."},
        // No "." in the file's own name: the 251-byte limit holds
        // whatever the folders' names hold.
        {{"d.x/" + std::string(248, 'a')}, "Input file too long."},
        {{"a.bmp", "d.x/" + std::string(248, 'b')}, "Output file too long."},
    };
    put_picture("a.bmp");
    for (const too_long_case& c : cases) {
        SCOPED_TRACE(c.message);
        run_result result = run(c.args);
        EXPECT_EQ(result.out, banner_line() + c.message);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
}

TEST_F(command_line, names_at_the_limit_are_taken)
{
    const std::string input(255, 'i'), output(251, 'o');
    run_result result = run({"-Q5", input.substr(0, 251), output});
    EXPECT_EQ(result.out,
        banner_line() + input.substr(0, 251) + ".bmp -> " + output +
            ".jpg (Quality:5%)\nCan't open input_file.\n");
    run_result dotted = run({input.substr(0, 250) + ".", "x"});
    EXPECT_NE(dotted.out.find(" -> x.jpg (Quality:75%)\nCan't open input_file.\n"), std::string::npos);
}

TEST_F(command_line, missing_input_creates_no_output)
{
    run_result result = run({"missing.bmp", "out.jpg"});
    EXPECT_EQ(result.out, banner_line() + "missing.bmp -> out.jpg (Quality:75%)\nCan't open input_file.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(path("out.jpg")));
}

// Rows are fetched by seeking, so only a regular file is an input. A pipe
// with no writer must be refused at once, not waited for.
TEST_F(command_line, inputs_that_are_no_regular_file_cannot_be_opened)
{
    fs::create_directory(path("pics.d"));
    ASSERT_EQ(mkfifo(path("pipe.bmp").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", path("zero.bmp"));
    write_file(path("out.jpg"), bytes{'k', 'e', 'p', 't'});
    const std::vector<std::vector<std::string>> cases = {
        {"pics.d", "out.jpg"},
        {"pics.d", "new.jpg"},
        {"pipe.bmp", "out.jpg"},
        {"pipe.bmp", "new.jpg"},
        {"zero.bmp", "new.jpg"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        run_result result = run(args, false, std::chrono::seconds(10));
        ASSERT_NE(result.status, killed_status) << "still waiting after 10 s";
        EXPECT_EQ(result.out,
            banner_line() + args[0] + " -> " + args[1] + " (Quality:75%)\nCan't open input_file.\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
    EXPECT_EQ(read_file(path("out.jpg")), (bytes{'k', 'e', 'p', 't'}));
    EXPECT_EQ(
        folder_entries(folder), (std::vector<std::string>{"out.jpg", "pics.d", "pipe.bmp", "zero.bmp"}));
}

TEST_F(command_line, unwritable_output_leaves_input_untouched)
{
    put_picture("a.bmp");
    bytes before = read_file(path("a.bmp"));
    run_result result = run({"a.bmp", "no/such/folder/out.jpg"});
    EXPECT_EQ(result.out,
        banner_line() +
            "a.bmp -> no/such/folder/out.jpg (Quality:75%)\n"
            "Can't open output_file.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(path("a.bmp")), before);
}

TEST_F(command_line, comment_longer_than_256_bytes_stops_before_the_files)
{
    put_picture("a.bmp");
    bytes before = read_file(path("a.bmp"));
    run_result result = run({"-C" + std::string(257, 'c'), "a.bmp"});
    EXPECT_EQ(result.out, banner_line());
    EXPECT_EQ(result.err, "Comment so long.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(fs::exists(path("a.jpg")));
    EXPECT_EQ(read_file(path("a.bmp")), before);

    run_result replaced = run({"-C" + std::string(257, 'c'), "-Cshort", "a.bmp"});
    EXPECT_EQ(replaced.err, "Comment so long.\n") << "checked as soon as it is met";
}

TEST_F(command_line, output_that_is_the_input_is_refused)
{
    put_picture("a.bmp");
    fs::create_hard_link(path("a.bmp"), path("hard.jpg"));
    fs::create_symlink("a.bmp", path("soft.jpg"));
    write_file(path("pic.jpg"), block_picture(8, 8, 24).file_bytes());
    const bytes before = read_file(path("a.bmp"));
    const std::vector<std::vector<std::string>> cases = {
        {"a.bmp", "a.bmp"},
        {"a.bmp", "./a.bmp"},
        {"a.bmp", "hard.jpg"},
        {"a.bmp", "soft.jpg"},
        {"soft.jpg", "a.bmp"},
        {"pic.jpg"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        run_result result = run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find("input"), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("BITMAP INFO"), std::string::npos);
        EXPECT_EQ(result.out.find("Can't open"), std::string::npos);
        EXPECT_NE(result.out.find(" -> "), std::string::npos);
        EXPECT_EQ(read_file(path("a.bmp")), before);
    }
    EXPECT_EQ(read_file(path("pic.jpg")), before);
}

}  // namespace
