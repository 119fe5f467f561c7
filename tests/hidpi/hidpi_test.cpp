// Kavri on a wide screen split into two monitors of different sizes, with
// space between them that no monitor shows, under Qt's scale settings:
// every capture is the screen's device pixels, 1:1.
#include "private_screen.h"

#include "capture/capture.h"
#include "tests/support/kavri_test.h"

#include <QApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

const QSize kScreen(3200, 1300);
// Of different sizes, the second lower down; parts of the screen show on neither.
const QList<QRect> kMonitors = {QRect(0, 0, 1920, 1080), QRect(1920, 200, 1280, 1024)};

struct Setting {
    const char* name;
    QList<std::pair<const char*, const char*>> env;
    int xftDpi;  // 0: none set
    qreal factor;  // what Qt scales Kavri's windows by on the first monitor
};

const Setting kSettings[] = {
    {"Unscaled", {}, 0, 1},
    {"ScaleFactor2", {{"QT_SCALE_FACTOR", "2"}}, 0, 2},
    {"ScaleFactor1_5", {{"QT_SCALE_FACTOR", "1.5"}}, 0, 1.5},
    {"XftDpi192", {}, 192, 2},
    {"ScreenFactorsDiffer", {{"QT_SCREEN_SCALE_FACTORS", "M1=2;M2=1"}}, 0, 2},
    {"XftDpi144ScalingOff", {{"QT_ENABLE_HIGHDPI_SCALING", "0"}}, 144, 1},
};

void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.name; }

const QString kKavri = QString(KAVRI_BIN_DIR) + "/Kavri";

// What the screen shows of a picture covering it: black between monitors.
QImage asShown(QImage picture)
{
    QRegion unseen(QRect(QPoint(0, 0), kScreen));
    for (const QRect& m : kMonitors)
        unseen -= m;
    QPainter painter(&picture);
    for (const QRect& r : unseen)
        painter.fillRect(r, Qt::black);
    return picture;
}

// The picture with the outline of the box a..b (both included) inverted.
QImage withBand(QImage picture, QPoint a, QPoint b)
{
    const QRect box = QRect(a, b).normalized();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (y == box.top() || y == box.bottom() || x == box.left() || x == box.right())
                picture.setPixel(x, y, picture.pixel(x, y) ^ 0x00ffffff);
    return picture;
}

// The screen pixels a drag from a to b takes: the release row and column stay out.
QRect dragged(QPoint a, QPoint b)
{
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
        QPoint(std::max(a.x(), b.x()) - 1, std::max(a.y(), b.y()) - 1));
}

QStringList at(QPoint p) { return {QString::number(p.x()), QString::number(p.y())}; }

void moveTo(QPoint p)
{
    xdotool(QStringList{"mousemove"} + at(p));
    pump(80);
}

// Kavri from the command line, writing a file.
class KavriRun {
public:
    explicit KavriRun(QStringList args)
    {
        args << "--output=" + file();
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(kKavri, args);
        process_.waitForStarted();
    }
    ~KavriRun()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QString file() const { return dir_.filePath("capture.png"); }
    qint64 pid() const { return process_.processId(); }
    // The picture written, once Kavri has ended with success.
    QImage picture()
    {
        waitFor(
            [&] { return process_.state() == QProcess::NotRunning || process_.waitForFinished(5); }, 20000);
        if (process_.state() != QProcess::NotRunning || process_.exitCode() != 0)
            return {};
        return rgb(QImage(file()));
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

// X windows of a process shown now, with their places in device pixels.
QList<std::pair<QString, QRect>> shownWindows(qint64 pid)
{
    QList<std::pair<QString, QRect>> windows;
    for (const QString& id :
        xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n', Qt::SkipEmptyParts)) {
        const QStringList v = xdotool({"getwindowgeometry", "--shell", id}).split('\n');
        auto value = [&](const char* key) {
            for (const QString& line : v)
                if (line.startsWith(QString(key) + "="))
                    return line.mid(int(strlen(key)) + 1).toInt();
            return 0;
        };
        windows.push_back({id, QRect(value("X"), value("Y"), value("WIDTH"), value("HEIGHT"))});
    }
    return windows;
}

// Waits until the overlay of the process covers the whole screen.
bool overlayCoversTheScreen(qint64 pid)
{
    const bool covers = waitFor(
        [&] {
            for (const auto& [id, r] : shownWindows(pid))
                if (r.contains(QRect(QPoint(0, 0), kScreen)))
                    return true;
            return false;
        },
        10000);
    pump(200);
    return covers;
}

// Where a picture shows 1:1 inside an area of the screen, if it does.
std::optional<QPoint> findOneToOne(const QImage& screen, const QRect& area, const QImage& picture)
{
    const QRect within = area & screen.rect();
    for (int y = within.top(); y + picture.height() <= within.bottom() + 1; ++y)
        for (int x = within.left(); x + picture.width() <= within.right() + 1; ++x)
            if (screen.pixel(x, y) == picture.pixel(0, 0) &&
                screen.pixel(x + picture.width() - 1, y + picture.height() - 1) ==
                    picture.pixel(picture.width() - 1, picture.height() - 1) &&
                differingPixels(screen.copy(QRect(QPoint(x, y), picture.size())), picture) == 0)
                return QPoint(x, y);
    return std::nullopt;
}

class HiDpi : public ::testing::TestWithParam<Setting> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::screens().size(), kMonitors.size()) << "no private screen";
        for (const auto& [name, value] : GetParam().env)
            qputenv(name, value);
        if (GetParam().xftDpi) {
            QProcess xrdb;
            xrdb.start("xrdb", {"-merge"});
            xrdb.write(QString("Xft.dpi: %1\n").arg(GetParam().xftDpi).toLatin1());
            xrdb.closeWriteChannel();
            ASSERT_TRUE(xrdb.waitForFinished());
        }
        // The pattern covers the whole screen, between monitors too.
        shown_ = std::make_unique<PictureWindow>(pattern_, QPoint(0, 0), false);
        moveTo(QPoint(5, 5));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : GetParam().env)
            qunsetenv(name);
        if (GetParam().xftDpi)
            runProgram("xrdb", {"-remove"});
    }

    QImage pattern_ = rgb(patternImage(kScreen.width(), kScreen.height(), 5));
    QImage screen_ = asShown(pattern_);
    std::unique_ptr<PictureWindow> shown_;
    TempConfig config_;
};

}  // namespace

TEST_P(HiDpi, DesktopIsTheWholeScreenAndTheArrowSitsAtThePointer)
{
    EXPECT_EQ(differingPixels(KavriRun({"--desktop"}).picture(), screen_), 0);
    // On the second monitor, close to the first.
    const QPoint pointer(1950, 630);
    moveTo(pointer);
    QImage expected = screen_;
    QPainter(&expected).drawImage(pointer - QPoint(3, 5), Capture::arrowPicture());
    EXPECT_EQ(differingPixels(KavriRun({"--desktop", "--delay=100", "--pointer"}).picture(), expected), 0);
}

TEST_P(HiDpi, ScreenTakesOneMonitorByNumberNameOrUnderThePointer)
{
    for (int n = 0; n < kMonitors.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(differingPixels(
                      KavriRun({"--screen=" + QString::number(n)}).picture(), screen_.copy(kMonitors[n])),
            0);
        // By the name RandR gives it (the private screen's M1, M2).
        EXPECT_EQ(differingPixels(KavriRun({"--screen", QString("M%1").arg(n + 1)}).picture(),
                      screen_.copy(kMonitors[n])),
            0);
    }
    QProcess unknown;
    unknown.start(kKavri, {"--screen=DP-9", "--output=/dev/null/x.png"});
    ASSERT_TRUE(unknown.waitForFinished(20000));
    EXPECT_EQ(unknown.exitCode(), 2);
    EXPECT_EQ(unknown.readAllStandardError(),
        "Kavri: --screen=DP-9: there is no monitor of that name; they are M1, M2\n");
    moveTo(kMonitors[1].bottomRight() - QPoint(3, 3));
    EXPECT_EQ(differingPixels(KavriRun({"--screen"}).picture(), screen_.copy(kMonitors[1])), 0);
    moveTo(kMonitors[0].topLeft() + QPoint(10, 10));
    EXPECT_EQ(differingPixels(KavriRun({"--screen"}).picture(), screen_.copy(kMonitors[0])), 0);
}

TEST_P(HiDpi, DragAcrossMonitorsShowsTheBandAndTakesExactlyWhatItEnclosed)
{
    const qreal factor = GetParam().factor;
    KavriRun kavri({"--region"});
    ASSERT_TRUE(overlayCoversTheScreen(kavri.pid()));
    // The overlay shows the frozen screen pixel for pixel, over every monitor.
    shown_->widget().hide();
    pump(300);
    EXPECT_EQ(differingPixels(importScreen(), screen_), 0);
    shown_->widget().show();
    // From above the second monitor's top, on the first, to the second.
    const QPoint from(1700, 120), on(1800, 400), to(2300, 900);
    moveTo(from);
    xdotool({"mousedown", "1"});
    pump(80);
    for (QPoint corner : {on, to}) {
        SCOPED_TRACE(corner.x());
        moveTo(corner);
        pump(150);
        // The band: one device pixel, inverted, from the press to the pointer.
        const QRect around = QRect(from, corner).normalized().adjusted(-2, -2, 2, 2);
        const QImage screen = importScreen();
        EXPECT_EQ(differingPixels(screen.copy(around), withBand(screen_, from, corner).copy(around)), 0);
        // The readout stands beside the pointer, as far as the desktop scales it.
        QList<QRect> others;
        for (const auto& [id, r] : shownWindows(kavri.pid()))
            if (!r.contains(QRect(QPoint(0, 0), kScreen)))
                others << r;
        ASSERT_EQ(others.size(), 1);
        if (corner == on) {
            const QPoint offset = others[0].topLeft() - corner;
            EXPECT_NEAR(offset.x(), 10 * factor, 1);
            EXPECT_NEAR(offset.y(), 10 * factor, 1);
        }
    }
    xdotool({"mouseup", "1"});
    const QImage taken = kavri.picture();
    EXPECT_EQ(taken.size(), QSize(600, 780));
    EXPECT_EQ(differingPixels(taken, screen_.copy(dragged(from, to))), 0);
}

// The keys move the cross-hair a device pixel each, whatever Qt's scale,
// and the magnifier's cell is one device pixel: the rectangle made by keys
// alone is the device pixels under it.
TEST_P(HiDpi, ARectangleMadeWithKeysIsInDevicePixels)
{
    KavriRun kavri({"--region"});
    ASSERT_TRUE(overlayCoversTheScreen(kavri.pid()));
    const QPoint from(2001, 301);
    moveTo(from);
    pump(100);
    for (const char* key : {"space", "shift+Right", "shift+Right", "Right", "Down", "Down", "Down", "Return"})
        xdotool({"key", key});
    const QImage taken = kavri.picture();
    EXPECT_EQ(taken.size(), QSize(21, 3));
    EXPECT_EQ(differingPixels(taken, screen_.copy(QRect(from, QSize(21, 3)))), 0);
}

TEST_P(HiDpi, BurstOfEventsKeepsTheirPlaces)
{
    // Press, moves and release reach Kavri together, as from a script or
    // a loaded machine.
    const QPoint from(2900, 1250), to(300, 190);
    for (const char* where : {"first", "second"}) {
        SCOPED_TRACE(where);
        KavriRun kavri({"--region"});
        ASSERT_TRUE(overlayCoversTheScreen(kavri.pid()));
        const QPoint a = QString(where) == "first" ? to : from, b = QString(where) == "first" ? from : to;
        xdotool(QStringList{"mousemove"} + at(a) + QStringList{"mousedown", "1", "mousemove"} +
            at((a + b) / 2) + QStringList{"mousemove"} + at(b) + QStringList{"mouseup", "1"});
        EXPECT_EQ(differingPixels(kavri.picture(), screen_.copy(dragged(a, b))), 0);
    }
}

TEST_P(HiDpi, TheViewShowsTheCaptureOneToOne)
{
    KavriProcess kavri(config_.path());
    ASSERT_NE(kavri.window(), 0u);
    kavri.key("ctrl+r");
    ASSERT_TRUE(overlayCoversTheScreen(kavri.pid()));
    const QPoint from(1100, 700), to(1207, 783);
    moveTo(from);
    xdotool({"mousedown", "1"});
    pump(80);
    moveTo(to);
    xdotool({"mouseup", "1"});
    const QImage taken = screen_.copy(dragged(from, to));
    ASSERT_TRUE(waitFor([] { return clipboardTargets().contains("image/png"); }, 5000));
    EXPECT_EQ(differingPixels(clipboardImage(), taken), 0);
    // The main window is back with the picture in its view, 1:1. The
    // pattern goes, lest it stand over the main window.
    shown_->widget().hide();
    QRect window;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const auto& [id, r] : shownWindows(kavri.pid()))
                if (id.toULongLong() == kavri.window())
                    window = r;
            return !window.isEmpty();
        },
        5000));
    pump(500);
    std::optional<QPoint> found;
    waitFor([&] { return (found = findOneToOne(importScreen(), window, taken)).has_value(); }, 3000);
    EXPECT_TRUE(found.has_value()) << "not shown 1:1 in " << window.x() << "," << window.y() << " "
                                   << window.width() << "x" << window.height();
    EXPECT_EQ(kavri.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, HiDpi, ::testing::ValuesIn(kSettings),
    [](const auto& info) { return std::string(info.param.name); });

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    PrivateScreen screen(kScreen, kMonitors);
    if (!screen.started()) {
        fprintf(stderr, "no private X server with monitors (Xvfb, openbox, xrandr)\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The test's own windows show their pictures 1:1; Kavri gets each
    // test's settings instead.
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"})
        qunsetenv(name);
    QApplication app(argc, argv);
    qunsetenv("QT_ENABLE_HIGHDPI_SCALING");
    return RUN_ALL_TESTS();
}
