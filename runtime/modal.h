#pragma once
// Every modal dialog and message box passes through execModal(), so that a
// test can answer it and no test ever waits for a person.

#include <QString>
#include <functional>

class QDialog;

namespace Runtime {

// Message box styles used by the program.
enum MsgBoxStyle : int { vbExclamation = 48, vbInformation = 64 };
int MsgBox(const QString& prompt, int style, const QString& title);

// Tests install an answerer: it receives every modal dialog instead of the
// person, may inspect and fill it, and returns the dialog's result code.
using ModalAnswerer = std::function<int(QDialog&)>;
void setModalAnswerer(ModalAnswerer answerer);
int execModal(QDialog& dialog);

}  // namespace Runtime
