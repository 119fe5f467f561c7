#pragma once
// The borderless overlay that covers the screen with a frozen picture and
// reports the rectangle the user drags on it.

#include "capture.h"

class Loupe;
class QPainter;

#include <QImage>
#include <QList>
#include <QRect>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class frmDesktop : public QWidget {
public:
    // First use loads the overlay (hidden) and runs its Form_Load.
    static frmDesktop& Get();
    static bool Loaded();
    // Closes the overlay; its next use creates it again.
    static void Unload();

    // The chosen rectangle in screen pixels (none for Esc) and the
    // overlay's picture as it showed then.
    using Chosen = Capture::Chosen;
    // The window system the overlay shows on and takes its events from.
    struct Parts {
        WindowSystem& windows;
        EventWaiting& waiting;
    };
    // Shows the frozen screen with the cross-hair and takes the keyboard;
    // reports once, after the overlay has closed.
    // Given windows (outer rectangles, the top-most first), the window
    // under the cross-hair is outlined and a click or Enter picks it.
    void choose(const Parts& platform, const QImage& frozen, Chosen chosen, const QList<QRect>& windows = {});
    // The overlay as a capture session's chooser, on these parts.
    static Capture::AreaChooser chooserOn(const Parts& platform);

    void Form_Load();
    // x, y: the overlay's device pixels.
    void Form_MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void Form_MouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
    void Form_MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

    // The persistent drawing surface, in the screen's device pixels.
    QImage& surface() { return surface_; }
    bool dragging() const { return Dragging != 0; }
    // The cross-hair's place in the picture, as the mouse or the keys put it.
    QPoint crossHair() const { return crossHair_; }
    // The window a click would pick now, while picking one.
    std::optional<QRect> hoveredWindow() const { return hovered_; }
    // The magnifier, where it shows now; none while hidden.
    const Loupe* shownLoupe() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    class Pane;
    // A window over one output showing its part of the picture, where the
    // window system does not place windows: the overlay itself on the
    // first output, a pane on each other.
    struct Part {
        QWidget* window;
        QRect picture;  // device pixels of the picture it shows
        // The picture's device pixels to one of the window's pixels, across
        // and down: Qt's scale where it is exact, the output's own where
        // Qt rounds it.
        QSizeF scale() const;
    };

    frmDesktop();
    // Shows the overlay and a pane on each further output.
    void showOnEachOutput(const QSize& picture);
    // The picture's device pixel under a mouse event on a part's window;
    // beyond the window's edge (a drag held on into another output) by the
    // same measure.
    static QPoint pictureAt(const Part& part, QPointF position);
    const Part* partAt(QPoint picture) const;
    const Part* partOf(const QWidget& window) const;
    void paintPart(const Part& part, const QRect& logical);
    // Where a part's window shows a rectangle of the picture.
    static QRect shownIn(const Part& part, const QRect& picture);
    void placeReadout(QPoint beside);
    // A mouse event on the overlay or a pane, at its place in the picture.
    void mouseOn(QWidget& window, const QMouseEvent& event);
    // The pointer came over a window of the overlay: where it stands is
    // where the keys start (a window mapped under a still pointer gets no
    // move).
    void pointerEntered(QWidget& window, QPointF position);
    // The keys do what the mouse does: the arrows move the cross-hair (a
    // pixel, ten with Shift), Space and Enter press and let go.
    void moveCrossHair(QPoint by, Qt::KeyboardModifiers shift);
    void pressOrReleaseByKey(Qt::KeyboardModifiers shift);
    // The magnifier shows while the keys move the cross-hair and while
    // Shift is held.
    void updateLoupe();
    // The cross-hair's place, and the rectangle's size while dragging, as
    // the description a screen reader reads.
    void tellScreenReader();
    // Where a child of the overlay's windows covers a rectangle of the
    // picture: inside the window of the part that holds the point.
    void placeChild(QWidget& child, const QRect& device, QPoint inPartOf);
    // The loupe's rectangle near the cross-hair, covering neither it nor
    // the readout, inside the output it is on.
    QRect loupePlace(QSize size) const;
    QSize deviceSizeOf(QSize logical, QPoint inPartOf) const;
    // Picking a window: the one under the cross-hair outlined, taken.
    void hoverAt(QPoint picture);
    void pickHovered();
    // Paints the hovered window's outline over the picture's part shown,
    // the painter in the picture's device pixels from the part's corner.
    void outlineHovered(QPainter& painter, QPoint partCorner) const;
    void updateWindows(const QRect& picture);
    // Returns once the window system shows the overlay as it is drawn now;
    // only paint events run meanwhile, no user input.
    void drawOnScreen();
    // Takes the keyboard, so that Esc reaches the overlay, which the window
    // manager never focuses.
    void takeKeyboard();
    // Inverts the one-pixel outline of the box with corners StartPt and
    // corner (both included); a second call with the same corner undoes it.
    void invertBand(QPoint corner);
    // Lets the keyboard go, unloads the overlay and reports.
    void closeAndReport(const std::optional<Rect>& chosen);

    int16_t Dragging = 0;
    QPoint StartPt;
    QPoint CurPt;
    QPoint PrevPt;
    QPoint crossHair_;
    bool movedByKeys_ = false;
    bool shiftHeld_ = false;
    std::unique_ptr<Loupe> loupe_;
    QList<QRect> pickable_;
    std::optional<QRect> hovered_;
    // The overlay's top-left corner on the screen, in device pixels.
    QPoint origin_;
    // Empty where one window covers the whole screen.
    std::vector<Part> parts_;
    std::vector<std::unique_ptr<QWidget>> panes_;
    QImage surface_;
    Chosen chosen_;
    // Set while the overlay is shown, by choose().
    WindowSystem* windows_ = nullptr;
    EventWaiting* waiting_ = nullptr;
};
