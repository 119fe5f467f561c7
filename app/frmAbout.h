#pragma once
// The About box: product title, version line and notices.

#include "fixedDialog.h"

#include <array>

class QFrame;
class QLabel;
class QPushButton;

class frmAbout : public FixedDialog {
public:
    frmAbout();

    void Form_Load();
    void cmdOk_Click();

    // The product's title, its first line; the main window is described by it.
    static QString productTitle();
    // "Ver major.minor.revision", each a plain decimal number.
    static QString versionLine(int major, int minor, int revision);

    QLabel* Label1 = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    std::array<QFrame*, 2> Line1{};
    QLabel* Label5 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* cmdOk = nullptr;
};
