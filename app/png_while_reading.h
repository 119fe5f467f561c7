#pragma once
// For a command-line run that writes a PNG: a screen reader that starts
// the PNG of each picture it reads while the rows are still coming in, so
// that compressing overlaps reading. The encoding is used only when the
// capture hands back those very pixels; when something was drawn on them
// or another picture came instead, the PNG is made afresh.

#include "platform/platform.h"
#include "runtime/png_encoder.h"

#include <memory>

class PngWhileReading final : public ScreenReader {
public:
    explicit PngWhileReading(ScreenReader& screen) : screen_(screen) { }

    QSize screenSize() override { return screen_.screenSize(); }
    QList<QRect> monitors() override { return screen_.monitors(); }
    Runtime::Result<QImage> readScreen(const QRect& area) override;
    void askPointerInPictures(bool wanted) override { screen_.askPointerInPictures(wanted); }
    PointerDrawn pointerInLastPicture() const override { return screen_.pointerInLastPicture(); }
    Runtime::Result<std::optional<WindowPicture>> readActiveWindow() override
    {
        return screen_.readActiveWindow();
    }
    std::optional<QRect> activeWindowRect() override { return screen_.activeWindowRect(); }

    // The PNG encoding of exactly this picture, if it was the last read.
    Runtime::PngEncoding* encodingOf(const QImage& picture);

private:
    ScreenReader& screen_;
    std::unique_ptr<Runtime::PngEncoding> encoding_;
};
