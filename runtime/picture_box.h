#pragma once
// A picture box: a widget with a 3-D border and a persistent drawing
// surface (the inner area), painted from that surface.

#include <QColor>
#include <QImage>
#include <QWidget>

namespace Runtime {

class PictureBox : public QWidget {
public:
    static constexpr int kBorder = 2;
    explicit PictureBox(QWidget* parent = nullptr, QColor backColor = QColor(0x80, 0x80, 0x80));

    // Outer size, border included; the surface keeps what fits.
    void setOuterSize(int width, int height);
    int outerWidth() const { return width(); }
    int outerHeight() const { return height(); }

    QImage& surface() { return surface_; }
    const QImage& Image() const { return surface_; }
    QColor backColor() const { return backColor_; }

    // Sizes the box to the picture and draws it onto the surface.
    void setPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    void Cls();
    void Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor backColor_;
    QImage surface_;
    QImage picture_;
};

}  // namespace Runtime
