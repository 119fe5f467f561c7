#pragma once
// The common dialog: file open and save, printer setup, help.

#include "result.h"

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace Runtime {

class CommonDialog {
public:
    QString DialogTitle;
    QString FileName;
    QString FileTitle;
    QString Filter;  // "text|pattern|text|pattern..."
    QString InitDir;
    int Flags = 0;
    bool CancelError = false;
    // A name typed without an extension gets the chosen filter entry's.
    bool FilterExtension = false;
    QString HelpFile;
    int HelpCommand = 0;

    enum : int {
        cdlOFNOverwritePrompt = 0x2,
        cdlOFNHideReadOnly = 0x4,
        cdlOFNFileMustExist = 0x1000,
        cdlOFNExplorer = 0x80000,
        cdlPDPrintSetup = 0x40,
    };
    enum : int { cdlHelpFinder = 11 };

    // The dialogs: the path chosen (also in FileName and FileTitle), the
    // printer chosen, cancelled when the user cancels, a failure when the
    // dialog cannot serve. CancelError, which the forms set as the form
    // runtime has it, plays no part: Cancel is always the empty result.
    Result<QString> askOpen(QWidget* owner = nullptr);
    Result<QString> askSave(QWidget* owner = nullptr);
    Result<QString> askPrinter(QWidget* owner = nullptr);

    // Opens the help file at its contents; raises errFileNotFound when
    // there is none to be found.
    void ShowHelp();

    struct FilterEntry {
        QString text;
        QStringList patterns;
    };
    static QList<FilterEntry> parseFilter(const QString& filter);

private:
    Result<QString> askFile(QWidget* owner, bool save);
};

}  // namespace Runtime
