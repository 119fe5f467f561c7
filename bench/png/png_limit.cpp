// The machine's limit for a whole-screen PNG, measured in one process on
// the screen it runs under: the screen read alone (the platform's read of
// the whole screen), and the PNG encoding alone of those same pixels into
// memory. Prints the medians in milliseconds and the PNG's size.
// Usage: png_limit RUNS   (under the X server to measure)

#include "platform/platform.h"
#include "runtime/png_encoder.h"

#include <QApplication>
#include <QElapsedTimer>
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

template <typename Work> double timed(Work work)
{
    QElapsedTimer clock;
    clock.start();
    work();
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
    ScreenReader& reader = (*composed)->parts().screen;
    const QRect screen(QPoint(0, 0), reader.screenSize());
    QImage picture;
    std::vector<double> reads, encodes;
    qsizetype size = 0;
    for (int i = 0; i < runs; ++i) {
        picture = QImage();
        reads.push_back(timed([&] {
            Runtime::Result<QImage> read = reader.readScreen(screen);
            picture = read ? std::move(read).value() : QImage();
        }));
        if (picture.isNull()) {
            std::fprintf(stderr, "the screen could not be read\n");
            return 1;
        }
        encodes.push_back(timed([&] { size = Runtime::EncodePng(picture).size(); }));
        if (size == 0) {
            std::fprintf(stderr, "the PNG could not be made\n");
            return 1;
        }
    }
    std::printf("read %.1f encode %.1f size %lld threads %d\n", median(reads), median(encodes),
        static_cast<long long>(size), Runtime::UsableProcessors());
    return 0;
}
