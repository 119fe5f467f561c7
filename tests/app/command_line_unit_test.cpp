// What the command line's words ask for, read without a display.
#include "app/command_line.h"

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

TEST(CommandLineWords, OnlyAWordWithTwoDashesAsksForTheCommandLine)
{
    EXPECT_FALSE(CommandLine::wanted({"Kavri"}));
    EXPECT_FALSE(CommandLine::wanted({"Kavri", "-desktop", "picture.png"}));
    EXPECT_TRUE(CommandLine::wanted({"Kavri", "picture.png", "--desktop"}));
    // The program's own name does not count.
    EXPECT_FALSE(CommandLine::wanted({"--desktop"}));
}

TEST(CommandLineWords, ARegionRefusedSaysWhichFigureIsWrong)
{
    const struct {
        const char* value;
        const char* says;
    } cases[] = {
        {"2147483647,0,1,1", "--region: X 2147483647 is out of range: give X and Y from -1000000 to 1000000"},
        {"0,-1000001,1,1", "--region: Y -1000001 is out of range: give X and Y from -1000000 to 1000000"},
        {"0,0,1000001,1", "--region: W 1000001 is out of range: give a width and height from 1 to 1000000"},
        {"0,0,5,0", "--region: H 0 is out of range: give a width and height from 1 to 1000000"},
        {"a,0,5,5", "--region: X a is not a whole number: give X and Y from -1000000 to 1000000"},
        {"0,0,99999999999999999999,5",
            "--region: W 99999999999999999999 is out of range: give a width and height from 1 to 1000000"},
        {"0,0,1.5,5", "--region: W 1.5 is not a whole number: give a width and height from 1 to 1000000"},
        {"1,2,3", "--region: give X,Y,W,H with a width and height of at least 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const CommandLine::Options o = CommandLine::parse({"Kavri", QString("--region=") + c.value});
        EXPECT_EQ(o.error.toStdString(), c.says);
    }
}
