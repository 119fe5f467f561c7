#include "fixedDialog.h"

#include "frmMain.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

FixedDialog::FixedDialog(const QString& title, int clientWidthTwips, int clientHeightTwips)
{
    setWindowTitle(title);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
        Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(twipsToPixels(0, 0, clientWidthTwips, clientHeightTwips).size());
    setFont(japaneseGothic(9));
}

QFont FixedDialog::japaneseGothic(double points)
{
    QFont font;
    font.setFamilies({"ＭＳ Ｐゴシック", "IPAPGothic", "IPAGothic"});
    font.setPointSizeF(points);
    return font;
}

void FixedDialog::centreOnScreen()
{
    // The frame is known only once the window manager has framed the
    // window; the main window's frame stands for it until then.
    QSize frame(0, 0);
    if (MainFormExists() && MainForm().isVisible())
        frame = MainForm().frameGeometry().size() - MainForm().geometry().size();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize outer = size() + frame;
    move(screen.left() + (screen.width() - outer.width()) / 2,
        screen.top() + (screen.height() - outer.height()) / 2);
}

void FixedDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
