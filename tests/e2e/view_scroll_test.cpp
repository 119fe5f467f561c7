// Kavri run as a user runs it: a picture larger than the window, opened and
// scrolled with the keys and the wheel; what the screen shows.
#include "tests/support/kavri_test.h"

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

// Every pixel of the picture has a colour of its own, none of them one the
// window draws around it.
QImage distinctPixels(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 0xff, y & 0xff, 200 + (x >> 8) + ((y >> 8) << 3)));
    return image;
}

// Whether the screen shows this part of the picture at 1:1, looked for
// where its first pixel's colour is.
bool shows(const QImage& screen, const QImage& picture, const QRect& part)
{
    const QRgb first = picture.pixel(part.topLeft());
    for (int y = 0; y + part.height() <= screen.height(); ++y)
        for (int x = 0; x + part.width() <= screen.width(); ++x)
            if (screen.pixel(x, y) == first &&
                rgb(screen.copy(QRect(QPoint(x, y), part.size()))) == rgb(picture.copy(part)))
                return true;
    return false;
}

// Opens the picture file through the Open dialog, typed in.
void openThroughTheDialog(KavriProcess& kavri, const QString& path)
{
    kavri.key("ctrl+o");
    const quint64 dialog = windowTitled("開く");
    ASSERT_NE(dialog, 0u);
    typeInto(dialog, path);
    ASSERT_TRUE(windowGone(dialog));
}

}  // namespace

TEST(WholeProgramView, ALargePictureScrollsWithTheKeysAndTheWheel)
{
    TempConfig config;
    {
        QSettings s(config.storeFile(), QSettings::IniFormat);
        s.setValue("Startup/Width", 640 * 15);
        s.setValue("Startup/Height", 480 * 15);
    }
    QTemporaryDir folder;
    const QImage picture = distinctPixels(1600, 1200);
    const QString path = folder.path() + "/large.bmp";
    ASSERT_TRUE(picture.save(path, "BMP"));
    const QRect topLeft(0, 0, 400, 300), bottomRight(1200, 900, 400, 300), bottomLeft(0, 900, 400, 300),
        topRight(1200, 0, 400, 300);

    KavriProcess kavri(config.path());
    ASSERT_NE(kavri.window(), 0u);
    openThroughTheDialog(kavri, path);
    ASSERT_TRUE(waitFor([&] { return shows(importScreen(), picture, topLeft); }, 5000));
    EXPECT_FALSE(shows(importScreen(), picture, bottomRight));

    struct Step {
        const char* what;
        std::function<void()> act;
        QRect seen;
    };
    const QString window = QString::number(kavri.window());
    auto wheel = [&](const QString& button, bool shift) {
        xdotool({"mousemove", "--window", window, "300", "300"});
        if (shift)
            xdotool({"keydown", "shift"});
        xdotool({"click", "--repeat", "60", "--delay", "5", button});
        if (shift)
            xdotool({"keyup", "shift"});
    };
    const Step steps[] = {
        {"End", [&] { kavri.key("End"); }, bottomRight},
        {"Home", [&] { kavri.key("Home"); }, topLeft},
        {"Page Down",
            [&] {
                for (int i = 0; i < 8; ++i)
                    kavri.key("Next");
            },
            bottomLeft},
        {"Page Up",
            [&] {
                for (int i = 0; i < 8; ++i)
                    kavri.key("Prior");
            },
            topLeft},
        {"Right",
            [&] {
                for (int i = 0; i < 80; ++i)
                    kavri.key("Right");
            },
            topRight},
        {"Home again", [&] { kavri.key("Home"); }, topLeft},
        {"wheel down", [&] { wheel("5", false); }, bottomLeft},
        {"Shift and wheel down", [&] { wheel("5", true); }, bottomRight},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_TRUE(waitFor([&] { return shows(importScreen(), picture, step.seen); }, 5000));
    }
    // A new main picture shows from its top-left corner again.
    openThroughTheDialog(kavri, path);
    EXPECT_TRUE(waitFor([&] { return shows(importScreen(), picture, topLeft); }, 5000));
    EXPECT_EQ(kavri.close(), 0);
}
