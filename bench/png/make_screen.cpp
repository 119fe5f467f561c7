// Writes a screen-like picture for the PNG benchmark: "text" (windows full
// of text: an editor, a terminal, a file list, on a plain desktop) or
// "flat" (a desktop of gradients with a few flat windows and a panel).
// The picture is the same for the same arguments.
// Usage: make_screen text|flat WIDTH HEIGHT OUT.png

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <cstdio>

namespace {

QStringList codeLines()
{
    return {
        "int main(int argc, char* argv[])",
        "{",
        "    QApplication app(argc, argv);",
        "    const QStringList arguments = app.arguments();",
        "    if (CommandLine::wanted(arguments))",
        "        return CommandLine::run(CommandLine::parse(arguments));",
        "    frmMain window;",
        "    window.show();",
        "    return app.exec();",
        "}",
        "",
        "// Bands of rows, one per thread, each deflated on its own.",
        "for (int row = band.firstRow; row < band.end(); ++row) {",
        "    filterRow(picture.constScanLine(row), previous, width, out);",
        "    previous = picture.constScanLine(row);",
        "}",
    };
}

void drawWindow(QPainter& p, const QRect& r, const QString& title, QColor body)
{
    p.fillRect(r.adjusted(4, 4, 4, 4), QColor(0, 0, 0, 60));
    p.fillRect(r, body);
    QLinearGradient bar(r.topLeft(), r.topLeft() + QPoint(0, 26));
    bar.setColorAt(0, QColor(70, 110, 170));
    bar.setColorAt(1, QColor(40, 80, 140));
    p.fillRect(QRect(r.left(), r.top(), r.width(), 26), bar);
    p.setPen(Qt::white);
    p.setFont(QFont("DejaVu Sans", 10, QFont::Bold));
    p.drawText(QRect(r.left() + 8, r.top(), r.width() - 16, 26), Qt::AlignVCenter, title);
    p.setPen(QColor(120, 120, 120));
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

void drawTextWindow(QPainter& p, const QRect& r, int seed, bool dark)
{
    drawWindow(p, r, QString("document-%1.cpp - Editor").arg(seed), dark ? QColor(30, 30, 30) : Qt::white);
    const QStringList lines = codeLines();
    const QColor colours[] = {dark ? QColor(220, 220, 220) : QColor(20, 20, 20), QColor(0, 110, 0),
        QColor(160, 30, 30), QColor(20, 60, 200), QColor(140, 60, 160)};
    p.setFont(QFont("DejaVu Sans Mono", 10));
    const int lineHeight = p.fontMetrics().height();
    int n = seed;
    for (int y = r.top() + 30 + lineHeight; y < r.bottom() - 4; y += lineHeight, ++n) {
        p.setPen(colours[(n * 7 + seed) % 5]);
        p.drawText(r.left() + 8, y, QString("%1  ").arg(n % 999, 3) + lines[n % lines.size()]);
    }
}

void drawListWindow(QPainter& p, const QRect& r, int seed)
{
    drawWindow(p, r, "Files", QColor(246, 246, 246));
    p.setFont(QFont("DejaVu Sans", 9));
    const int lineHeight = p.fontMetrics().height() + 4;
    QRandomGenerator random(seed);
    int n = 0;
    for (int y = r.top() + 30; y + lineHeight < r.bottom(); y += lineHeight, ++n) {
        if (n % 2)
            p.fillRect(QRect(r.left() + 1, y, r.width() - 2, lineHeight), QColor(232, 238, 246));
        p.fillRect(QRect(r.left() + 8, y + 3, lineHeight - 6, lineHeight - 6),
            QColor::fromHsv(random.bounded(360), 120, 220));
        p.setPen(Qt::black);
        p.drawText(r.left() + 12 + lineHeight, y + lineHeight - 5,
            QString("picture_%1.png    %2 KiB    2026-12-%3 14:%4")
                .arg(random.bounded(10000))
                .arg(random.bounded(100000))
                .arg(1 + n % 28, 2, 10, QChar('0'))
                .arg(n % 60, 2, 10, QChar('0')));
    }
}

QImage textScreen(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(58, 110, 165));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int columns = std::max(1, width / 960), rows = std::max(1, height / 540);
    const int cw = width / columns, rh = height / rows;
    int seed = 0;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column, ++seed) {
            const QRect cell(column * cw, row * rh, cw, rh);
            const QRect window = cell.adjusted(12, 12, -12, -12);
            if (seed % 3 == 2)
                drawListWindow(p, window, seed);
            else
                drawTextWindow(p, window, seed, seed % 3 == 1);
        }
    return image;
}

QImage flatScreen(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(18, 40, 90));
    sky.setColorAt(0.6, QColor(90, 60, 140));
    sky.setColorAt(1, QColor(230, 140, 90));
    p.fillRect(image.rect(), sky);
    QRadialGradient glow(width * 0.7, height * 0.35, height * 0.5);
    glow.setColorAt(0, QColor(255, 230, 180, 160));
    glow.setColorAt(1, QColor(255, 230, 180, 0));
    p.fillRect(image.rect(), glow);
    const QRect windows[] = {{width / 10, height / 8, width / 3, height / 2},
        {width / 2, height / 5, width / 3, height / 3}, {width / 4, height * 2 / 3, width / 4, height / 4}};
    int i = 0;
    for (const QRect& r : windows) {
        drawWindow(p, r, QString("Window %1").arg(++i), QColor(236, 236, 236));
        p.fillRect(QRect(r.left() + 20, r.top() + 50, r.width() / 3, 28), QColor(60, 130, 220));
        p.setPen(Qt::white);
        p.setFont(QFont("DejaVu Sans", 10));
        p.drawText(QRect(r.left() + 20, r.top() + 50, r.width() / 3, 28), Qt::AlignCenter, "OK");
        p.setPen(Qt::black);
        p.drawText(r.left() + 20, r.top() + 110, "A flat window with a few words and a button.");
    }
    p.fillRect(QRect(0, height - 36, width, 36), QColor(30, 30, 30));
    p.setPen(Qt::white);
    p.drawText(QRect(width - 160, height - 36, 150, 36), Qt::AlignCenter, "14:05  2026-12-24");
    return image;
}

}  // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_screen text|flat WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    const QString kind = argv[1];
    const int width = atoi(argv[2]), height = atoi(argv[3]);
    const QImage image = kind == "text" ? textScreen(width, height) : flatScreen(width, height);
    return image.save(argv[4]) ? 0 : 1;
}
