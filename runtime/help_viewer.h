#pragma once
// A small window that shows Kavri's help file (HTML) and follows its links.

#include <QWidget>

class QTextBrowser;

class HelpViewer : public QWidget {
public:
    // Opens the file at its contents page, in the one viewer window.
    static void showContents(const QString& helpFile);
    // The viewer window while it exists.
    static HelpViewer* current();

    QTextBrowser* browser() const { return browser_; }
    QString helpFile() const { return helpFile_; }

private:
    HelpViewer();
    void openContents(const QString& helpFile);

    QTextBrowser* browser_ = nullptr;
    QString helpFile_;
};
