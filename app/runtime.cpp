#include "runtime.h"

#include "version.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMessageBox>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <map>

namespace Runtime {

QString errorText(int number)
{
    static const std::map<int, QString> table = {
        {errInvalidArgument, "Invalid procedure call or argument"},
        {errOutOfMemory, "Out of memory"},
        {errFileNotFound, "File not found"},
        {errDiskFull, "Disk full"},
        {errPermissionDenied, "Permission denied"},
        {errPathFileAccess, "Path/File access error"},
        {errPathNotFound, "Path not found"},
        {errInvalidPropertyValue, "Invalid property value"},
        {errInvalidPicture, "Invalid picture"},
        {errPrinter, "Printer error"},
        {errClipboard, "Can't open Clipboard"},
        {errCancel, "Cancel was selected."},
    };
    auto it = table.find(number);
    return it != table.end() ? it->second : QString("Application-defined or object-defined error");
}

RuntimeError::RuntimeError(int number) : RuntimeError(number, errorText(number)) {}

RuntimeError::RuntimeError(int number, const QString& message)
    : std::runtime_error(message.toStdString()), number_(number), message_(message)
{
}

void raise(int number) { throw RuntimeError(number); }

namespace {

// The store lives under the user's config folder (XDG_CONFIG_HOME honoured),
// one INI file per application.
QSettings openStore(const QString& app)
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Kavri", app);
}

}  // namespace

QString GetSetting(const QString& app, const QString& section, const QString& key,
                   const QString& defaultValue)
{
    QSettings store = openStore(app);
    store.beginGroup(section);
    const QVariant value = store.value(key);
    return value.isValid() ? value.toString() : defaultValue;
}

void SaveSetting(const QString& app, const QString& section, const QString& key,
                 const QString& value)
{
    QSettings store = openStore(app);
    store.beginGroup(section);
    store.setValue(key, value);
}

namespace {
ModalAnswerer& answerer()
{
    static ModalAnswerer instance;
    return instance;
}
}  // namespace

void setModalAnswerer(ModalAnswerer a) { answerer() = std::move(a); }

int execModal(QDialog& dialog)
{
    if (answerer())
        return answerer()(dialog);
    return dialog.exec();
}

int MsgBox(const QString& prompt, int style, const QString& title)
{
    QMessageBox box(style == vbExclamation ? QMessageBox::Warning : QMessageBox::NoIcon, title,
                    prompt, QMessageBox::Ok);
    return execModal(box);
}

QImage LoadPicture(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    QFileInfo info(path);
    if (!info.exists() || info.isDir())
        raise(errFileNotFound);
    if (!info.isReadable())
        raise(errPermissionDenied);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        if (reader.error() == QImageReader::DeviceError)
            raise(errPathFileAccess);
        raise(errInvalidPicture);
    }
    return picture;
}

void SavePicture(const QImage& picture, const QString& path)
{
    // 24 bits with a 40-byte header: the layout the converter reads. A
    // file holds at least one pixel: an empty picture gives a black one.
    QImage rgb;
    if (picture.isNull()) {
        rgb = QImage(1, 1, QImage::Format_RGB888);
        rgb.fill(Qt::black);
    } else {
        rgb = picture.convertToFormat(QImage::Format_RGB888);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Qt reports every refused open alike; tell missing rights apart.
        const QFileInfo target(path);
        if (!target.absoluteDir().exists())
            raise(errPathNotFound);
        const bool refused = target.exists() ? !target.isWritable()
                                             : !QFileInfo(target.absolutePath()).isWritable();
        raise(refused ? errPermissionDenied : errPathFileAccess);
    }
    QImageWriter writer(&file, "bmp");
    if (!writer.write(rgb) || !file.flush())
        raise(errPathFileAccess);
}

void Shell(const QString& commandLine, int /*windowStyle*/)
{
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        raise(errInvalidArgument);
    const QString program = words.takeFirst();
    if (!QProcess::startDetached(program, words))
        raise(errFileNotFound);
}

void Kill(const QString& path)
{
    if (!QFileInfo::exists(path))
        raise(errFileNotFound);
    if (!QFile::remove(path))
        raise(errPermissionDenied);
}

QString AppPath() { return QCoreApplication::applicationDirPath(); }
int AppMajor() { return KAVRI_VERSION_MAJOR; }
int AppMinor() { return KAVRI_VERSION_MINOR; }
int AppRevision() { return KAVRI_VERSION_PATCH; }

void DoEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void SetMousePointer(QWidget& widget, int shape)
{
    switch (shape) {
    case vbCrosshair: widget.setCursor(Qt::CrossCursor); break;
    case vbHourglass: widget.setCursor(Qt::WaitCursor); break;
    default: widget.unsetCursor(); break;
    }
}

// ---- common dialog ---------------------------------------------------------

QList<CommonDialog::FilterEntry> CommonDialog::parseFilter(const QString& filter)
{
    QList<FilterEntry> entries;
    const QStringList parts = filter.split('|');
    for (int i = 0; i + 1 < parts.size(); i += 2)
        entries.append({parts[i], parts[i + 1].trimmed().split(';', Qt::SkipEmptyParts)});
    for (FilterEntry& e : entries)
        for (QString& p : e.patterns)
            p = p.trimmed();
    return entries;
}

void CommonDialog::showFileDialog(QWidget* owner, bool save)
{
    QFileDialog dialog(owner, DialogTitle);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode((Flags & cdlOFNFileMustExist) ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(Flags & cdlOFNOverwritePrompt));
    dialog.setOption(QFileDialog::ReadOnly, false);

    QStringList nameFilters;
    for (const FilterEntry& e : parseFilter(Filter)) {
        // "*.*" means every file, names without a dot included.
        QStringList patterns = e.patterns;
        for (QString& p : patterns)
            if (p == "*.*")
                p = "*";
        nameFilters << QString("%1 (%2)").arg(e.text.trimmed(), patterns.join(' '));
    }
    // The entries' own texts already name their patterns: show them alone.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    if (!nameFilters.isEmpty())
        dialog.setNameFilters(nameFilters);

    const QString startDir = !InitDir.isEmpty() ? InitDir
                             : !FileName.isEmpty() ? QFileInfo(FileName).absolutePath()
                                                   : QString();
    if (!startDir.isEmpty())
        dialog.setDirectory(startDir);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);

    if (execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        if (CancelError)
            raise(errCancel);
        return;
    }
    FileName = QDir::toNativeSeparators(dialog.selectedFiles().first());
    FileTitle = QFileInfo(FileName).fileName();
}

void CommonDialog::ShowOpen(QWidget* owner) { showFileDialog(owner, false); }
void CommonDialog::ShowSave(QWidget* owner) { showFileDialog(owner, true); }

// ---- picture box ----------------------------------------------------------

PictureBox::PictureBox(QWidget* parent, QColor backColor) : QWidget(parent), backColor_(backColor)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    surface_ = QImage(0, 0, QImage::Format_RGB32);
}

void PictureBox::setOuterSize(int width, int height)
{
    width = std::max(width, 2 * kBorder);
    height = std::max(height, 2 * kBorder);
    resize(width, height);
    const QSize inner(width - 2 * kBorder, height - 2 * kBorder);
    if (surface_.size() == inner)
        return;
    QImage resized(inner, QImage::Format_RGB32);
    resized.fill(backColor_);
    if (!surface_.isNull() && !resized.isNull()) {
        QPainter p(&resized);
        p.drawImage(0, 0, surface_);
    }
    surface_ = resized;
}

void PictureBox::setPicture(const QImage& picture)
{
    picture_ = picture;
    setOuterSize(picture.width() + 2 * kBorder, picture.height() + 2 * kBorder);
    surface_.fill(backColor_);
    if (!picture.isNull()) {
        QPainter p(&surface_);
        p.drawImage(0, 0, picture);
    }
    update();
}

void PictureBox::Cls()
{
    surface_.fill(backColor_);
    update();
}

void PictureBox::Refresh() { repaint(); }

void PictureBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    // 3-D sunken border, two pixels deep.
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawLine(0, 0, w - 2, 0);
    p.drawLine(0, 0, 0, h - 2);
    p.setPen(Qt::black);
    p.drawLine(1, 1, w - 3, 1);
    p.drawLine(1, 1, 1, h - 3);
    p.setPen(Qt::white);
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.setPen(QColor(0xc0, 0xc0, 0xc0));
    p.drawLine(1, h - 2, w - 2, h - 2);
    p.drawLine(w - 2, 1, w - 2, h - 2);
    p.drawImage(kBorder, kBorder, surface_);
}

// ---- delay timer ----------------------------------------------------------

DelayTimer::DelayTimer()
{
    timer_.setSingleShot(false);
    // A coarse timer may fire up to 5 % early; a delay is never cut short.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (onTimer)
            onTimer();
    });
}

void DelayTimer::setInterval(int ms)
{
    if (ms < 0 || ms > 65535)
        raise(errInvalidPropertyValue);
    interval_ = ms;
    restart();
}

void DelayTimer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    restart();
}

void DelayTimer::restart()
{
    timer_.stop();
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
}

}  // namespace Runtime
