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

    // The dialogs as Kavri's own code asks them: the path chosen (also in
    // FileName and FileTitle), the printer chosen, cancelled when the user
    // cancels, a failure when the dialog cannot serve. CancelError plays no
    // part here.
    Result<QString> askOpen(QWidget* owner = nullptr);
    Result<QString> askSave(QWidget* owner = nullptr);
    Result<QString> askPrinter(QWidget* owner = nullptr);

    // The same dialogs as the form runtime shows them: a failure raises its
    // runtime error, and Cancel raises errCancel when CancelError is on.
    void ShowOpen(QWidget* owner = nullptr);
    void ShowSave(QWidget* owner = nullptr);
    void ShowPrinter(QWidget* owner = nullptr);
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
    void raiseUnlessChosen(const Result<QString>& answer) const;
};

}  // namespace Runtime
