// kavri-show-pattern: a full-screen window on every output, each showing a
// pattern of its own at the output's device pixels, so that a desktop with
// nothing else on it has pixels that tell every place apart. Each line on
// its standard input turns a square in each window's bottom-right corner
// over (the pattern, or magenta), a change a test can make to the live
// screen. Runs until it is ended.
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QWidget>

#include <unistd.h>

#include <memory>
#include <vector>

namespace {

class PatternWindow final : public QWidget {
public:
    explicit PatternWindow(int seed) : seed_(seed)
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void turnCornerOver()
    {
        marked_ = !marked_;
        update();
    }

protected:
    // Painted at the window's device pixels, so that nothing is smoothed.
    void paintEvent(QPaintEvent*) override
    {
        const qreal ratio = devicePixelRatioF();
        QImage pattern(size() * ratio, QImage::Format_RGB32);
        for (int y = 0; y < pattern.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(pattern.scanLine(y));
            for (int x = 0; x < pattern.width(); ++x)
                row[x] = qRgb(
                    (x * 7 + seed_ * 31) & 0xff, (y * 5 + seed_ * 17) & 0xff, ((x ^ y) * 3 + seed_) & 0xff);
        }
        pattern.setDevicePixelRatio(ratio);
        QPainter painter(this);
        painter.drawImage(0, 0, pattern);
        if (marked_)
            painter.fillRect(QRect(rect().bottomRight() - QPoint(15, 15), QSize(16, 16)), Qt::magenta);
    }

private:
    int seed_;
    bool marked_ = false;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::vector<std::unique_ptr<PatternWindow>> windows;
    int seed = 60;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto& window = windows.emplace_back(std::make_unique<PatternWindow>(seed++));
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
        window->showFullScreen();
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[256];
        const ssize_t got = read(STDIN_FILENO, line, sizeof line);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        for (ssize_t i = 0; i < got; ++i)
            if (line[i] == '\n')
                for (auto& window : windows)
                    window->turnCornerOver();
    });
    return app.exec();
}
