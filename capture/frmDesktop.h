#pragma once
// The borderless overlay that covers the screen with a frozen picture for
// the rectangle selection; it also carries the delay timer and the arrow.

#include "app/runtime.h"

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <cstdint>

class QLabel;

class frmDesktop : public QWidget {
public:
    // First use loads the overlay (hidden) and runs its Form_Load.
    static frmDesktop& Get();
    static bool Loaded();
    // Closes the overlay; its next use creates it again.
    static void Unload();

    void Form_Load();
    void Form_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void Form_MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
    void Form_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void Timer1_Timer();

    // The whole screen as it shows now becomes the overlay's picture.
    void copyScreen();
    // Returns once the X server shows the overlay (mapped or not) as it is
    // drawn now; only paint events run meanwhile, no user input.
    void drawOnScreen();
    // Takes the keyboard, so that Esc reaches the overlay, which the window
    // manager never focuses.
    void takeKeyboard();

    // The persistent drawing surface, in screen pixels.
    QImage& surface() { return surface_; }
    bool dragging() const { return Dragging != 0; }

    // The delay timer: one for the whole run, so its interval outlives
    // the overlay being closed and created again.
    Runtime::DelayTimer& Timer1;
    // The arrow pointer picture, hidden except while a delayed capture
    // draws it where the pointer is.
    QLabel* imgArrow = nullptr;
    // 32 x 32, opaque arrow on a transparent ground, tip at kArrowHotSpot.
    static const QImage& arrowPicture();
    static constexpr QPoint kArrowHotSpot{2, 4};

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    frmDesktop();
    // Inverts the one-pixel outline of the box with corners StartPt and
    // corner (both included); a second call with the same corner undoes it.
    void invertBand(QPoint corner);
    void abandonSelection();
    // Lets the keyboard go and unloads the overlay.
    void closeOverlay();

    int16_t Dragging = 0;
    QPoint StartPt;
    QPoint CurPt;
    QPoint PrevPt;
    QImage surface_;
};
