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
    // A buffer's surface has a pixel per unit of the box's size. A view's
    // has a pixel per device pixel of the screen it shows on: a picture
    // drawn into it shows 1:1, however Qt scales the window.
    enum Surface { Buffer, View };
    explicit PictureBox(
        QWidget* parent = nullptr, QColor backColor = QColor(0x80, 0x80, 0x80), Surface kind = Buffer);

    // Outer size, border included; the surface keeps what fits.
    void setOuterSize(int width, int height);
    int outerWidth() const { return width(); }
    int outerHeight() const { return height(); }

    // The surface is made when first drawn on or read: a box that only
    // shows its background holds no pixels.
    QImage& surface();
    const QImage& Image() const;
    bool hasSurface() const { return !surface_.isNull(); }
    // The surface's size in its own pixels, made or not.
    QSize surfaceSize() const { return surfaceSize_; }
    // A picture of exactly that size becomes the surface, shared.
    void shareSurface(const QImage& picture);
    QColor backColor() const { return backColor_; }

    // Sizes the box to the picture (a view: to the picture at 1:1 on the
    // screen) and draws it onto the surface.
    void setPicture(const QImage& picture);
    // A buffer only: sizes the box to an opaque picture that becomes the
    // surface itself, shared with whoever else holds it until either is
    // drawn on.
    void showPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    void Cls();
    void Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The surface's size for an inner area of the box.
    QSize surfaceSizeFor(QSize inner) const;
    void makeSurface() const;

    QColor backColor_;
    Surface kind_;
    QSize surfaceSize_;
    mutable QImage surface_;
    QImage picture_;
};

}  // namespace Runtime
