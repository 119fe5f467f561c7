#include "help_viewer.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>

#include <QPointer>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QPointer<HelpViewer> theViewer;
}

HelpViewer::HelpViewer()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Kavri ﾍﾙﾌﾟ");
    setWindowIcon(QGuiApplication::windowIcon());
    // Within the screen, frame included, wherever the window manager would
    // have put it: centred.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    constexpr int kFrameGuess = 40;
    const QSize size = QSize(640, 520).boundedTo(screen.size() - QSize(kFrameGuess, kFrameGuess));
    resize(size);
    move(screen.left() + (screen.width() - size.width()) / 2,
        screen.top() + (screen.height() - size.height()) / 2);
    new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &QWidget::close);

    browser_ = new QTextBrowser(this);
    browser_->setOpenExternalLinks(true);
    auto* tools = new QToolBar(this);
    tools->addAction("目次", this, [this] { openContents(helpFile_); });
    QAction* back = tools->addAction("戻る", browser_, &QTextBrowser::backward);
    QAction* forward = tools->addAction("進む", browser_, &QTextBrowser::forward);
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QAction::setEnabled);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tools);
    layout->addWidget(browser_);
}

HelpViewer* HelpViewer::current() { return theViewer; }

void HelpViewer::showContents(const QString& helpFile)
{
    if (!theViewer)
        theViewer = new HelpViewer;
    theViewer->openContents(helpFile);
    theViewer->show();
    theViewer->raise();
    theViewer->activateWindow();
}

void HelpViewer::openContents(const QString& helpFile)
{
    helpFile_ = helpFile;
    // The file's name does not say HTML, so the type is given.
    const QUrl contents = QUrl::fromLocalFile(helpFile);
    if (browser_->source() == contents)
        browser_->reload();
    else
        browser_->setSource(contents, QTextDocument::HtmlResource);
    browser_->verticalScrollBar()->setValue(0);
}
