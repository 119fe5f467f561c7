// Save As .jpg in the running program, from the chosen name to the complete
// JPEG file (the temporary BMP, morvel's run, its end), against scrot -q 75
// taking and writing the same screen, interleaved; medians in milliseconds.
// Usage: save_as_bench RUNS   (under the X server to measure)

#include "capture/capture.h"
#include "files/converter.h"
#include "files/files.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double timeSaveAs(const QImage& picture, const QString& target)
{
    QElapsedTimer clock;
    clock.start();
    bool converted = false;
    const Runtime::Status started = Module2::SaveAsJpeg(picture, target,
        {converterBesideKavri(), {}, [&](const Runtime::Status& ended) { converted = ended.ok(); }});
    while (started.ok() && Module2::RunningConverters() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!converted || QFileInfo(target).size() == 0)
        std::fprintf(stderr, "no JPEG written\n");
    return ms;
}

double timeScrot(const QString& target)
{
    QElapsedTimer clock;
    clock.start();
    QProcess::execute("scrot", {"-o", "-q", "75", target});
    return clock.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const Runtime::Result<std::unique_ptr<Platform>> composed = Platform::compose();
    if (!composed) {
        std::fprintf(stderr, "%s\n", qPrintable(composed.failure().message));
        return 1;
    }
    const Capture::Result desktop =
        Capture::grabWindow((*composed)->parts().screen, Capture::Target::Desktop);
    if (!desktop.taken || desktop.taken->image.isNull()) {
        std::fprintf(stderr, "the screen could not be read\n");
        return 1;
    }
    QTemporaryDir dir;
    std::vector<double> kavri, scrot;
    for (int i = 0; i < runs; ++i) {
        kavri.push_back(timeSaveAs(desktop.taken->image, dir.filePath("kavri.jpg")));
        scrot.push_back(timeScrot(dir.filePath("scrot.jpg")));
    }
    const double k = median(kavri), s = median(scrot);
    std::printf(
        "Save As .jpg, %dx%d, median of %d: Kavri %.1f ms, scrot -q 75 (whole capture) %.1f ms, ratio %.2f\n",
        desktop.taken->image.width(), desktop.taken->image.height(), runs, k, s, k / s);
    return 0;
}
