#pragma once
// The settings dialog: paint program, delay of the delayed captures and
// whether opened pictures go to the clipboard. OK writes them into the
// running program; the store is written only when the program ends.

#include "fixedDialog.h"
#include "settings.h"
#include "runtime/common_dialog.h"

#include <array>
#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmSetup : public FixedDialog {
public:
    explicit frmSetup(const Settings::Choices& current);
    // What OK took from the controls; the values handed in until then.
    const Settings::Choices& chosen() const { return choices_; }

    void Form_Load();
    void cmdRef_Click();
    void cmdOk_Click();
    void cmdCancel_Click();

    QGroupBox* Frame1 = nullptr;
    std::array<QLabel*, 1> Label1{};
    QLineEdit* txtEditName = nullptr;
    QPushButton* cmdRef = nullptr;
    QGroupBox* Frame2 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* txtDelayTime = nullptr;
    QLabel* Label3 = nullptr;
    QCheckBox* chkClip = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdCancel = nullptr;
    // The Browse dialog, separate from the main window's.
    Runtime::CommonDialog CommonDialog1;

    // The delay typed, when it is one the delay timer can run.
    static std::optional<int> usableDelay(const QString& text);

protected:
    // Esc chooses Cancel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    Settings::Choices choices_;
};
