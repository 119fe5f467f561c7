#pragma once
// The small readout that follows the pointer with the selection's size.

#include <QWidget>

class QLabel;

class frmSize : public QWidget {
public:
    // Loaded hidden on first use; lives until the program ends.
    static frmSize& Get();
    QLabel* lblSize = nullptr;

private:
    frmSize();
};
