#pragma once
// The services the forms rely on that Qt does not give in that shape:
// numbered runtime errors, the per-user settings store, message boxes,
// picture loading and saving, starting programs, the common dialog, the
// picture box with its persistent drawing surface and the delay timer.
// Every modal dialog passes through execModal() so tests can answer it.

#include <QColor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <stdexcept>

class QDialog;
class QPainter;
class QPrinter;

namespace Runtime {

enum ErrorNumber : int {
    errInvalidArgument = 5,
    errOutOfMemory = 7,
    errFileNotFound = 53,
    errDiskFull = 61,
    errPermissionDenied = 70,
    errPathFileAccess = 75,
    errPathNotFound = 76,
    errInvalidPropertyValue = 380,
    errInvalidPicture = 481,
    errPrinter = 482,
    errClipboard = 521,
    errCancel = 32755,
};

// The message the runtime shows for an error number.
QString errorText(int number);

class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(int number);
    RuntimeError(int number, const QString& message);
    int number() const { return number_; }
    const QString& message() const { return message_; }

private:
    int number_;
    QString message_;
};

[[noreturn]] void raise(int number);

// Settings store: per user, sections as groups, values as text.
QString GetSetting(const QString& app, const QString& section, const QString& key,
                   const QString& defaultValue = QString());
void SaveSetting(const QString& app, const QString& section, const QString& key,
                 const QString& value);

// Message box styles used by the program.
enum MsgBoxStyle : int { vbExclamation = 48 };
int MsgBox(const QString& prompt, int style, const QString& title);

// Tests install an answerer: it receives every modal dialog instead of the
// person, may inspect and fill it, and returns the dialog's result code.
using ModalAnswerer = std::function<int(QDialog&)>;
void setModalAnswerer(ModalAnswerer answerer);
int execModal(QDialog& dialog);

// A picture from a BMP, GIF or JPEG file; an empty path gives an empty
// picture. Raises errFileNotFound or errInvalidPicture.
QImage LoadPicture(const QString& path = QString());
// Writes a 24-bit BMP with a 40-byte header; raises on failure.
void SavePicture(const QImage& picture, const QString& path);

// Starts a command line (program and arguments, split by the usual quoting
// rules) as its own process, without a shell; raises when it cannot start.
void Shell(const QString& commandLine, int windowStyle);
// Deletes a file; raises when it cannot.
void Kill(const QString& path);

QString AppPath();  // the program's folder, without a closing separator
int AppMajor();
int AppMinor();
int AppRevision();

// Lets pending events run once (repaints and input alike).
void DoEvents();

// The printer the program prints on, one for the run: printer setup
// changes this one, so its choice reaches the Print command.
QPrinter& Printer();
// Ends the painter's document on Printer() and so hands it to the print
// queue; raises errPrinter when the printer or its queue refuses it.
void EndDoc(QPainter& painter);

enum MousePointerShape : int { vbDefault = 0, vbCrosshair = 2, vbHourglass = 11 };
void SetMousePointer(QWidget& widget, int shape);

// Common dialog: file open and save, printer setup, help.
class CommonDialog {
public:
    QString DialogTitle;
    QString FileName;
    QString FileTitle;
    QString Filter;  // "text|pattern|text|pattern..."
    QString InitDir;
    int Flags = 0;
    bool CancelError = false;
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

    void ShowOpen(QWidget* owner = nullptr);
    void ShowSave(QWidget* owner = nullptr);
    void ShowPrinter(QWidget* owner = nullptr);
    void ShowHelp();

    struct FilterEntry {
        QString text;
        QStringList patterns;
    };
    static QList<FilterEntry> parseFilter(const QString& filter);

private:
    void showFileDialog(QWidget* owner, bool save);
};

// A picture box: a widget with a 3-D border and a persistent drawing
// surface (the inner area), painted from that surface.
class PictureBox : public QWidget {
public:
    static constexpr int kBorder = 2;
    explicit PictureBox(QWidget* parent = nullptr, QColor backColor = QColor(0x80, 0x80, 0x80));

    // Outer size, border included; the surface keeps what fits.
    void setOuterSize(int width, int height);
    int outerWidth() const { return width(); }
    int outerHeight() const { return height(); }

    QImage& surface() { return surface_; }
    const QImage& Image() const { return surface_; }
    QColor backColor() const { return backColor_; }

    // Sizes the box to the picture and draws it onto the surface.
    void setPicture(const QImage& picture);
    const QImage& Picture() const { return picture_; }
    void Cls();
    void Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor backColor_;
    QImage surface_;
    QImage picture_;
};

// Interval in milliseconds, 0 to 65535 like the form timer; fires after
// each interval while enabled; an interval of 0 never fires.
class DelayTimer {
public:
    DelayTimer();
    void setInterval(int ms);
    int Interval() const { return interval_; }
    void setEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    std::function<void()> onTimer;

private:
    void restart();
    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
};

}  // namespace Runtime
