// Which format a name gets: Save As by the name's end, the command line by
// its extension alone.
#include "files/files.h"

#include <gtest/gtest.h>

using PictureFile::Format;

TEST(PictureFormat, SaveAsGoesByTheNamesEndTheCommandLineByItsExtension)
{
    struct Case {
        const char* name;
        std::optional<Format> saveAs;  // none: refused
        std::optional<Format> commandLine;
    };
    const Case cases[] = {
        {"a.PNG", Format::Png, Format::Png},
        {"a.Bmp", Format::Bmp, Format::Bmp},
        {"x.jpg", Format::Jpeg, Format::Jpeg},
        {"x.JPEG", Format::Jpeg, Format::Jpeg},
        {"x.jpeg", Format::Jpeg, Format::Jpeg},
        // Save As reads the last three characters, dot or none.
        {"ajpg", Format::Jpeg, std::nullopt},
        {"apng", Format::Png, std::nullopt},
        {"my.picjpg", Format::Jpeg, std::nullopt},
        {"a.png.bmp", Format::Bmp, Format::Bmp},
        {"x.jpg.png", Format::Png, Format::Png},
        // Another format's extension is refused; no extension is BMP.
        {"x.gif", std::nullopt, std::nullopt},
        {"x.webp", std::nullopt, std::nullopt},
        {".webp", std::nullopt, std::nullopt},
        {"x.TIFF", std::nullopt, std::nullopt},
        {"a.bmp.gif", std::nullopt, std::nullopt},
        {"x.", Format::Bmp, std::nullopt},
        {"noext", Format::Bmp, std::nullopt},
        {"", Format::Bmp, std::nullopt},
        // A folder's extension is not the file's.
        {"dir.png/x", Format::Bmp, std::nullopt},
        {"dir.jpeg/x", Format::Bmp, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PictureFile::formatOfSaveAsName(c.name), c.saveAs);
        EXPECT_EQ(PictureFile::formatOfName(c.name), c.commandLine);
    }
}
