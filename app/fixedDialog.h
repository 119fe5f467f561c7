#pragma once
// What the program's own dialogs share: a fixed size given in twips, a
// Japanese gothic as their font, a
// title bar with only the close button, Enter as the one key besides the
// access keys (Esc chooses no button), and centring on the screen.

#include <QDialog>
#include <QFont>

class FixedDialog : public QDialog {
public:
    FixedDialog(const QString& title, int clientWidthTwips, int clientHeightTwips);

    // The Japanese gothic the dialogs were designed with, else an installed one.
    static QFont japaneseGothic(double points);
    // Centres the outer frame on the screen, before the dialog is shown.
    void centreOnScreen();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
