#pragma once
// The magnifier of the rectangle chooser: the frozen screen's pixels around
// the cross-hair, each device pixel a cell of its own, the one under the
// cross-hair framed, with its place and colour written below. A child of
// the overlay's window: it is never part of the picture.

#include <QImage>
#include <QPoint>
#include <QWidget>

class Loupe final : public QWidget {
public:
    // Cells across and down; odd, so that the cross-hair's is the middle.
    static constexpr int kCells = 15;
    // A cell's side and the caption's height, in the window's own pixels.
    static constexpr int kCellSide = 8;
    static constexpr int kCaptionHeight = 18;
    static constexpr QSize kSize{kCells * kCellSide, kCells* kCellSide + kCaptionHeight};

    explicit Loupe(QWidget* parent);

    // The picture's pixels around a point of it (device pixels); black
    // beyond its edge.
    void showAround(const QImage& picture, QPoint at);
    QPoint shownPoint() const { return at_; }
    QRgb shownColour() const { return colour_; }
    // What the caption says: the point and its colour.
    QString caption() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage cells_;
    QPoint at_;
    QRgb colour_ = 0;
};
