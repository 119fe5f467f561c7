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

    // The surface is made when first drawn on or read: a box that only
    // shows its background holds no pixels.
    QImage& surface();
    const QImage& Image() const;
    bool hasSurface() const { return !surface_.isNull(); }
    QColor backColor() const { return backColor_; }

    // Sizes the box to the picture and draws it onto the surface.
    void setPicture(const QImage& picture);
    // Sizes the box to an opaque picture that becomes the surface itself,
    // shared with whoever else holds it until either is drawn on.
    void showPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    void Cls();
    void Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void makeSurface() const;

    QColor backColor_;
    QSize inner_;
    mutable QImage surface_;
    QImage picture_;
};

}  // namespace Runtime
