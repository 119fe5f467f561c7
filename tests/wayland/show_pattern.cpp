// kavri-show-pattern: a full-screen window on every output, each showing a
// pattern of its own at the output's device pixels, so that a desktop with
// nothing else on it has pixels that tell every place apart. Runs until it
// is ended.
#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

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
        QPainter(this).drawImage(0, 0, pattern);
    }

private:
    int seed_;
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
    return app.exec();
}
