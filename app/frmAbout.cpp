#include "frmAbout.h"

#include "frmMain.h"
#include "runtime/modal.h"
#include "runtime/program.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

QFont arial(double points)
{
    QFont font("Arial");
    font.setPointSizeF(points);
    return font;
}

QLabel* label(QWidget* parent, const QString& text, QRect where, Qt::Alignment alignment)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(where);
    l->setAlignment(alignment | Qt::AlignTop);
    return l;
}

QFrame* rule(QWidget* parent, QRect where, QPalette::ColorRole colour)
{
    auto* line = new QFrame(parent);
    line->setGeometry(where);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, parent->palette().color(colour));
    line->setPalette(palette);
    return line;
}

}  // namespace

frmAbout::frmAbout() : FixedDialog("About", 5325, 3675)
{
    Label1 = label(this, productTitle(), twipsToPixels(120, 120, 5115, 315), Qt::AlignHCenter);
    Label1->setFont(japaneseGothic(12));
    lblVersion = label(this, QString(), twipsToPixels(120, 480, 5115, 195), Qt::AlignHCenter);
    lblVersion->setFont(japaneseGothic(9.75));
    Label3 = label(this, "Copyright (C) 2026 The Kavri developers", twipsToPixels(120, 900, 5115, 255),
        Qt::AlignHCenter);
    Label3->setFont(arial(8.25));
    Label4 = label(this, "Questions and reports: the Kavri project", twipsToPixels(120, 1200, 5115, 255),
        Qt::AlignHCenter);
    Label4->setFont(arial(9));
    // An etched rule: a dark line with a light one just below it.
    Line1[0] = rule(this, twipsToPixels(60, 1680, 5220 - 60, kTwipsPerPixel), QPalette::WindowText);
    Line1[1] = rule(this, twipsToPixels(60, 1695, 5220 - 60, kTwipsPerPixel), QPalette::Base);
    Label5 = label(this, "morvel Ver " + Runtime::ConverterVersion() + "  JPEG 変換: libjpeg-turbo (IJG)",
        twipsToPixels(480, 1920, 4755, 255), Qt::AlignLeft);
    Label2 = label(this,
        "Qt 6: (C) The Qt Company Ltd., LGPL v3\n"
        "libjpeg: based in part on the work of the IJG\n"
        "libxcb: (C) The XCB developers, MIT licence",
        twipsToPixels(480, 2280, 4695, 675), Qt::AlignLeft);
    Label2->setFont(arial(8.25));

    cmdOk = new QPushButton("OK", this);
    cmdOk->setGeometry(twipsToPixels(1980, 3180, 1275, 315));
    // Enter chooses OK; the labels never take the focus.
    cmdOk->setDefault(true);
    cmdOk->setFocus();
    connect(cmdOk, &QPushButton::clicked, this, &frmAbout::cmdOk_Click);

    // A screen reader reads each line by its text, described as the box's.
    for (QWidget* control :
        std::initializer_list<QWidget*>{Label1, lblVersion, Label3, Label4, Label5, Label2, cmdOk})
        control->setAccessibleDescription(windowTitle());
}

QString frmAbout::productTitle() { return QStringLiteral("ｽｸﾘｰﾝｷｬﾌﾟﾁｬ Kavri for Windows95"); }

QString frmAbout::versionLine(int major, int minor, int revision)
{
    return QString("Ver %1.%2.%3").arg(major).arg(minor).arg(revision);
}

void frmAbout::Form_Load()
{
    lblVersion->setText(versionLine(Runtime::AppMajor(), Runtime::AppMinor(), Runtime::AppRevision()));
}

void frmAbout::cmdOk_Click() { accept(); }
