#pragma once
// For a command-line run that writes a JPEG file: a screen reader that
// starts morvel on each picture it reads while the rows are still coming
// in, so that converting overlaps reading. The conversion is used only
// when the capture hands back those very pixels; when something was drawn
// on them or another picture came instead, it is dropped and the file is
// made afresh.

#include "files/converter.h"
#include "platform/platform.h"

#include <functional>
#include <memory>

class WhileReading final : public ScreenReader {
public:
    using Work = Module2::JpegWhileReading;
    using Begin = std::function<std::unique_ptr<Work>()>;
    WhileReading(ScreenReader& screen, Begin begin) : screen_(screen), begin_(std::move(begin)) { }

    QSize screenSize() override { return screen_.screenSize(); }
    QList<QRect> monitors() override { return screen_.monitors(); }
    QStringList monitorNames() override { return screen_.monitorNames(); }
    Runtime::Result<QImage> readScreen(const QRect& area) override
    {
        work_.reset();
        work_ = begin_();
        return screen_.readScreenInRows(area, *work_);
    }
    void askPointerInPictures(bool wanted) override { screen_.askPointerInPictures(wanted); }
    PointerDrawn pointerInLastPicture() const override { return screen_.pointerInLastPicture(); }
    Runtime::Result<std::optional<WindowPicture>> readActiveWindow() override
    {
        return screen_.readActiveWindow();
    }
    std::optional<QRect> activeWindowRect() override { return screen_.activeWindowRect(); }

    // The work begun on exactly this picture, if it was the last read;
    // else none, and what was begun is dropped.
    Work* workOn(const QImage& picture)
    {
        if (work_ && !work_->isOf(picture))
            work_.reset();
        return work_.get();
    }

private:
    ScreenReader& screen_;
    const Begin begin_;
    std::unique_ptr<Work> work_;
};
