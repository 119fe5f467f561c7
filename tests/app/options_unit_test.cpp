// What the command line's words ask for, read without a display.
#include "app/options.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using CommandLine::Destination;
using PictureFile::Format;

TEST(CommandLineWords, EachFormOfAnOptionIsReadAsMeant)
{
    QTemporaryDir folder;
    struct Case {
        QStringList words;
        Capture::Request request;
        Destination destination;
        std::optional<Format> format;
        int quality;
    };
    const Case cases[] = {
        {{"--desktop"}, {Capture::Target::Desktop}, Destination::None, {}, 75},
        {{"--window", "--delay", "500", "--pointer"}, {Capture::Target::ActiveWindow, {}, 500, true},
            Destination::None, {}, 75},
        {{"--region"}, {Capture::Target::ChosenArea}, Destination::None, {}, 75},
        {{"--window=pick"}, {Capture::Target::PickedWindow}, Destination::None, {}, 75},
        {{"--window", "pointer", "--output=w.png"}, {Capture::Target::WindowUnderPointer}, Destination::File,
            {}, 75},
        {{"--region", "-5,6,30,40"}, {Capture::Target::Area, {-5, 6, 25, 46}}, Destination::None, {}, 75},
        {{"--region=0,0,1,1", "--output=x.JPEG", "--quality=0"}, {Capture::Target::Area, {0, 0, 1, 1}},
            Destination::File, {}, 0},
        {{"--desktop", "--output", "-", "--format", "BMP"}, {Capture::Target::Desktop},
            Destination::StandardOutput, Format::Bmp, 75},
        {{"--desktop", "--output=" + folder.path(), "--format=jpeg", "--quality", "100"},
            {Capture::Target::Desktop}, Destination::Folder, Format::Jpeg, 100},
        {{"--desktop", "--output=new/"}, {Capture::Target::Desktop}, Destination::Folder, {}, 75},
        {{"--desktop", "--output=a.png", "--format=png"}, {Capture::Target::Desktop}, Destination::File,
            Format::Png, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const CommandLine::Options o = CommandLine::parse(QStringList{"Kavri"} + c.words);
        ASSERT_EQ(o.error, QString());
        EXPECT_EQ(o.request.target, c.request.target);
        EXPECT_EQ(o.request.area, c.request.area);
        EXPECT_EQ(o.request.delayMs, c.request.delayMs);
        EXPECT_EQ(o.request.pointer, c.request.pointer);
        EXPECT_EQ(o.destination, c.destination);
        EXPECT_EQ(o.format, c.format);
        EXPECT_EQ(o.quality, c.quality);
    }
}

TEST(CommandLineWords, ScreenTakesANumberOnlyWhenOneFollows)
{
    struct Case {
        QStringList words;
        std::optional<int> number;
        Destination destination;
    };
    const Case cases[] = {
        {{"--screen"}, {}, Destination::None},
        {{"--screen", "1"}, 1, Destination::None},
        {{"--screen=0"}, 0, Destination::None},
        // A word that is no monitor number is the next option's.
        {{"--screen", "--output=a.bmp"}, {}, Destination::File},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const CommandLine::Options o = CommandLine::parse(QStringList{"Kavri"} + c.words);
        ASSERT_EQ(o.error, QString());
        EXPECT_TRUE(o.screen.wanted);
        EXPECT_EQ(o.screen.number, c.number);
        EXPECT_EQ(o.destination, c.destination);
    }
}

TEST(CommandLineWords, AnyWordAsksForTheCommandLine)
{
    EXPECT_FALSE(CommandLine::wanted({"Kavri"}));
    // A word that is no option is the command line's to refuse, not a window's to ignore.
    EXPECT_TRUE(CommandLine::wanted({"Kavri", "desktop"}));
    EXPECT_TRUE(CommandLine::wanted({"Kavri", "-h"}));
    EXPECT_TRUE(CommandLine::wanted({"Kavri", "picture.png", "--desktop"}));
}

TEST(CommandLineWords, GeometriesInEachToolsForm)
{
    const struct {
        const char* text;
        std::optional<Rect> rect;  // none: refused
        const char* says;
    } cases[] = {
        {"10,20,30,40", Rect{10, 20, 40, 60}, ""},
        {"-5,6,30,40", Rect{-5, 6, 25, 46}, ""},
        {" 10, 20, 30, 40\t", Rect{10, 20, 40, 60}, ""},
        // slurp
        {"10,20 30x40", Rect{10, 20, 40, 60}, ""},
        {"-1920,0 1920x1080", Rect{-1920, 0, 0, 1080}, ""},
        {"  10,20   30x40  ", Rect{10, 20, 40, 60}, ""},
        // slop, its offsets' minus a negative place
        {"30x40+10+20", Rect{10, 20, 40, 60}, ""},
        {"30x40-5-6", Rect{-5, -6, 25, 34}, ""},
        {"30x40+-5+-6", Rect{-5, -6, 25, 34}, ""},
        {"1x1+0+0", Rect{0, 0, 1, 1}, ""},
        // not a geometry
        {"a,b,c,d", {}, "'a,b,c,d' is not a geometry"},
        {"1,2,3", {}, "is not a geometry"},
        {"", {}, "is not a geometry"},
        {"10,20 30x", {}, "is not a geometry"},
        {"30x40+10", {}, "is not a geometry"},
        {"30x40++10+20", {}, "is not a geometry"},
        {"10,20,30,40,50", {}, "is not a geometry"},
        {"1.5,2,3,4", {}, "is not a geometry"},
        // numbers out of range
        {"1,2,0,5", {}, "the width and height must be from 1"},
        {"1,2,5,-5", {}, "the width and height must be from 1"},
        {"0x5+1+1", {}, "the width and height must be from 1"},
        {"1,1,1000001,1", {}, "the width and height must be from 1 to 1000000"},
        {"2147483647,0,1,1", {}, "X and Y must be from -1000000 to 1000000"},
        {"99999999999999999999,0,1,1", {}, "X and Y must be from"},
        {"5x5+0-1000001", {}, "X and Y must be from"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandLine::Geometry g = CommandLine::parseGeometry(c.text);
        EXPECT_EQ(g.rect, c.rect);
        EXPECT_TRUE(g.error.contains(c.says)) << g.error.toStdString();
        EXPECT_EQ(g.error.isEmpty(), c.rect.has_value());
    }
}

TEST(CommandLineWords, RegionOnStandardInputIsOneLineOfOneGeometry)
{
    const struct {
        QByteArray input;
        std::optional<Rect> rect;
        const char* says;
    } cases[] = {
        {"10,20 30x40\n", Rect{10, 20, 40, 60}, ""},
        {"30x40+10+20", Rect{10, 20, 40, 60}, ""},
        {"  10,20,30,40  \n", Rect{10, 20, 40, 60}, ""},
        {"", {}, "standard input is empty"},
        {"\n", {}, "read an empty line ('\\n')"},
        {"   \n", {}, "read an empty line"},
        {"10,20 30x40\n50,60 70x80\n", {}, "more than one line: '10,20 30x40\\n50,60 70x80'"},
        {"10,20 30x40\n\n", {}, "more than one line"},
        {"selection cancelled\n", {}, "read 'selection cancelled' is not a geometry"},
        {QByteArray(5000, '1'), {}, "more than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.left(40).toStdString());
        CommandLine::Options o = CommandLine::parse({"Kavri", "--region=-", "--output=a.png"});
        ASSERT_TRUE(o.regionFromInput);
        ASSERT_EQ(o.error, QString());
        CommandLine::takeRegionFromInput(o, c.input);
        if (!c.rect) {
            EXPECT_TRUE(o.error.startsWith("--region=-: ")) << o.error.toStdString();
        }
        EXPECT_TRUE(o.error.contains(c.says)) << o.error.toStdString();
        EXPECT_EQ(o.error.isEmpty(), c.rect.has_value());
        if (c.rect) {
            EXPECT_EQ(o.request.target, Capture::Target::Area);
            EXPECT_EQ(o.request.area, *c.rect);
        }
    }
}

TEST(CommandLineWords, ScreenByName)
{
    for (const QStringList& words : {QStringList{"--screen=DP-1"}, QStringList{"--screen", "DP-1"}}) {
        const CommandLine::Options o = CommandLine::parse(QStringList{"Kavri"} + words);
        ASSERT_EQ(o.error, QString());
        EXPECT_TRUE(o.screen.wanted);
        EXPECT_EQ(o.screen.name, "DP-1");
        EXPECT_FALSE(o.screen.number);
    }
}

TEST(CommandLineWords, EachUsageErrorNamesTheOptionAndWhatIsWrong)
{
    const struct {
        QStringList words;
        const char* says;  // empty: accepted
    } cases[] = {
        {{"desktop"}, "desktop: not an option; did you mean --desktop?"},
        {{"-desktop"}, "-desktop: not an option; did you mean --desktop?"},
        {{"--desktop", "shot.png"}, "shot.png: not an option"},
        {{"-x"}, "-x: not an option"},
        {{"--desktop", "-"}, "-: not an option"},
        {{"-h"}, ""},
        {{"--desktop", "--desktop"}, ""},
        {{"--region=1,2,3,4", "--region", "1,2 3x4"}, ""},
        {{"--screen=1", "--screen", "01"}, ""},
        {{"--desktop", "--format=jpg", "--format=jpeg", "--output=-"}, ""},
        {{"--desktop", "--window"}, "--window: only one of"},
        {{"--region=1,2,3,4", "--region=1,2,3,5"}, "only one of"},
        {{"--screen=0", "--screen=1"}, "only one of"},
        {{"--screen", "--screen=HDMI-1"}, "only one of"},
        {{"--desktop", "--delay=10", "--delay=20"}, "--delay: given twice with different values"},
        {{"--desktop", "--output=a.png", "--output=b.png"}, "--output: given twice"},
        {{"--region=a,b,c,d"}, "is not a geometry"},
        {{"--region", "a,b,c,d"}, "is not a geometry"},
        {{"--screen=-1"}, "--screen=-1: a monitor's number is from 0 up"},
        {{"--screen="}, "--screen=: give a monitor's number"},
        {{"--desktop", "--notify=yes"}, "--notify takes no value"},
        {{"--bogus"}, "--bogus: unknown option"},
        {{"--window=under"}, "--window=under: give pick"},
        {{"--window", "pick", "--window=pick"}, ""},
        {{"--window", "--window=pick"}, "only one of"},
        {{"--window", "shot.png"}, "shot.png: not an option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const CommandLine::Options o = CommandLine::parse(QStringList{"Kavri"} + c.words);
        EXPECT_TRUE(o.error.contains(c.says)) << o.error.toStdString();
        EXPECT_EQ(o.error.isEmpty(), QString(c.says).isEmpty()) << o.error.toStdString();
        EXPECT_FALSE(o.error.contains('\n'));
    }
}

// --region=last: the rectangle kept, or a usage error when none is.
TEST(CommandLineWords, TheLastRegionIsTheOneKept)
{
    CommandLine::Options o = CommandLine::parse({"Kavri", "--region=last", "--output=l.png"});
    ASSERT_EQ(o.error, QString());
    EXPECT_TRUE(o.regionFromLast);
    EXPECT_EQ(o.request.target, Capture::Target::Area);
    CommandLine::takeLastRegion(o, QRect(-10, 20, 30, 40));
    EXPECT_EQ(o.request.area, (Rect{-10, 20, 20, 60}));
    CommandLine::takeLastRegion(o, std::nullopt);
    EXPECT_TRUE(o.error.contains("no rectangle has been chosen")) << o.error.toStdString();
    EXPECT_TRUE(CommandLine::parse({"Kavri", "--region=last", "--region=last"}).error.isEmpty());
}

TEST(CommandLineWords, StandardOutputOnATerminalIsRefused)
{
    const CommandLine::Options piped = CommandLine::parse({"Kavri", "--desktop", "--output=-"});
    EXPECT_TRUE(CommandLine::terminalError(piped, true).contains("redirect"));
    EXPECT_EQ(CommandLine::terminalError(piped, false), QString());
    const CommandLine::Options file = CommandLine::parse({"Kavri", "--desktop", "--output=a.png"});
    EXPECT_EQ(CommandLine::terminalError(file, true), QString());
}
