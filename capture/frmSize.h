#pragma once
// The small readout that follows the pointer with the selection's size.

#include <QWidget>

class QLabel;

class frmSize : public QWidget {
public:
    // Loaded hidden on first use; lives until the program ends.
    static frmSize& Get();

    // The client area inside the thin border.
    QWidget* client = nullptr;
    QLabel* lblSize = nullptr;

    static constexpr QSize kClientSize{85, 21};
    static constexpr QRect kLabelRect{8, 4, 69, 17};
    static constexpr int kBorder = 1;
    static constexpr Qt::WindowFlags kWindowFlags =
        Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    frmSize();
};
