#pragma once
// Where a command line's picture goes (--output): a file, a new file in a
// folder, or standard output. A JPEG may be begun while the screen is
// still being read: the destination takes the rows as they arrive, and
// finishing it on those very pixels saves most of the conversion's time.

#include "options.h"

#include "platform/platform.h"
#include "runtime/result.h"
#include "runtime/rows_arrival.h"

#include <QImage>
#include <QString>
#include <memory>

namespace CommandLine {

class OutputDestination {
public:
    virtual ~OutputDestination() = default;
    // A picture is about to be read: whoever takes its rows as they
    // arrive, or none where the whole picture is waited for. Work begun
    // on an earlier picture is dropped.
    virtual Runtime::RowsArrival* begin() { return nullptr; }
    // Writes the picture, finishing what was begun on these very pixels
    // and making it afresh otherwise: the file written, as the user named
    // it or the folder's new one, or empty for standard output.
    virtual Runtime::Result<QString> finish(const QImage& picture) = 0;
};

// The destination --output names, ready for a picture: a new file of a
// folder or standard output's memory file is made here, so that a
// failure is said before the screen is read. The options name one.
Runtime::Result<std::unique_ptr<OutputDestination>> openDestination(const Options& options);

// A screen reader that hands each picture's rows to the destination as
// they are read.
class ReadingInto final : public ScreenReader {
public:
    ReadingInto(ScreenReader& screen, OutputDestination& destination)
        : screen_(screen), destination_(destination)
    {
    }

    QSize screenSize() override { return screen_.screenSize(); }
    QList<QRect> monitors() override { return screen_.monitors(); }
    QStringList monitorNames() override { return screen_.monitorNames(); }
    Runtime::Result<QImage> readScreen(const QRect& area) override
    {
        Runtime::RowsArrival* rows = destination_.begin();
        return rows ? screen_.readScreenInRows(area, *rows) : screen_.readScreen(area);
    }
    void askPointerInPictures(bool wanted) override { screen_.askPointerInPictures(wanted); }
    PointerDrawn pointerInLastPicture() const override { return screen_.pointerInLastPicture(); }
    Runtime::Result<std::optional<WindowPicture>> readActiveWindow() override
    {
        return screen_.readActiveWindow();
    }
    std::optional<QList<QRect>> windowRects() override { return screen_.windowRects(); }
    std::optional<QRect> activeWindowRect() override { return screen_.activeWindowRect(); }

private:
    ScreenReader& screen_;
    OutputDestination& destination_;
};

}  // namespace CommandLine
