// The About box: version line, layout and fonts, centred, fresh each time.
#include "app/frmAbout.h"
#include "app/frmMain.h"
#include "tests/support/started_kavri.h"

#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <gtest/gtest.h>

using namespace KavriTest;

namespace {

QRect twips(int l, int t, int w, int h) { return QRect(l / 15, t / 15, w / 15, h / 15); }

const QStringList kJapaneseGothics = {"ＭＳ Ｐゴシック", "IPAPGothic", "IPAGothic"};

class About : public StartedKavriTest { };

}  // namespace

TEST(AboutVersion, VersionLineFromTheVersionNumbers)
{
    EXPECT_EQ(frmAbout::versionLine(2, 3, 0), "Ver 2.3.0");
    EXPECT_EQ(frmAbout::versionLine(2, 10, 5), "Ver 2.10.5");
    EXPECT_EQ(frmAbout::versionLine(10, 0, 12), "Ver 10.0.12");
}

TEST_F(About, EachOpeningIsFreshCentredAndShowsTheBuildsVersion)
{
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    QList<QDialog*> boxes;
    for (int opening = 0; opening < 2; ++opening) {
        ModalScript script;
        script.expect([&](QDialog& dialog) {
            auto* box = dynamic_cast<frmAbout*>(&dialog);
            EXPECT_NE(box, nullptr);
            if (!box)
                return int(QDialog::Rejected);
            boxes << box;
            EXPECT_EQ(box->windowTitle(), "About");
            EXPECT_EQ(box->parentWidget(), nullptr);
            EXPECT_EQ(box->lblVersion->text(), "Ver 2.3.0");
            showActive(*box);
            EXPECT_LE((box->frameGeometry().center() - screenCentre).manhattanLength(), 2)
                << box->frameGeometry().x() << "," << box->frameGeometry().y();
            EXPECT_EQ(QApplication::focusWidget(), box->cmdOk);
            box->lblVersion->setText("changed while shown");
            // Esc chooses nothing; Enter chooses OK.
            xdotool({"key", "Escape"});
            pump(150);
            EXPECT_TRUE(box->isVisible());
            xdotool({"key", "Return"});
            waitFor([&] { return !box->isVisible(); });
            EXPECT_FALSE(box->isVisible());
            return box->result();
        });
        form.mnuAbout_Click();
        EXPECT_EQ(script.pending(), 0);
    }
}

TEST_F(About, LabelsFontsAndPlaces)
{
    ModalScript script;
    script.expect([&](QDialog& dialog) {
        auto& box = dynamic_cast<frmAbout&>(dialog);
        EXPECT_EQ(box.size(), QSize(355, 245));
        struct Expected {
            QLabel* label;
            QRect where;
            Qt::Alignment horizontal;
            QStringList families;  // empty: not checked
            double points;
        };
        const Expected table[] = {
            {box.Label1, twips(120, 120, 5115, 315), Qt::AlignHCenter, kJapaneseGothics, 12},
            {box.lblVersion, twips(120, 480, 5115, 195), Qt::AlignHCenter, kJapaneseGothics, 9.75},
            {box.Label3, twips(120, 900, 5115, 255), Qt::AlignHCenter, {}, 8.25},
            {box.Label4, twips(120, 1200, 5115, 255), Qt::AlignHCenter, {}, 9},
            {box.Label5, twips(480, 1920, 4755, 255), Qt::AlignLeft, kJapaneseGothics, 9},
            {box.Label2, twips(480, 2280, 4695, 675), Qt::AlignLeft, {}, 8.25},
        };
        for (const Expected& e : table) {
            SCOPED_TRACE(e.label->text().toStdString());
            EXPECT_EQ(e.label->geometry(), e.where);
            EXPECT_EQ(e.label->alignment() & Qt::AlignHorizontal_Mask, e.horizontal);
            EXPECT_DOUBLE_EQ(e.label->font().pointSizeF(), e.points);
            if (!e.families.isEmpty()) {
                EXPECT_TRUE(e.families.contains(QFontInfo(e.label->font()).family()))
                    << QFontInfo(e.label->font()).family().toStdString();
            }
            EXPECT_EQ(e.label->focusPolicy(), Qt::NoFocus);
        }
        EXPECT_EQ(QFontInfo(box.Label3->font()).family().isEmpty(), false);
        EXPECT_EQ(box.Label1->text(), "ｽｸﾘｰﾝｷｬﾌﾟﾁｬ Kavri for Windows95");
        EXPECT_TRUE(box.Label5->text().startsWith("morvel Ver 1.01")) << box.Label5->text().toStdString();
        EXPECT_EQ(box.Label2->text().count('\n'), 2);
        // The etched rule: window-text colour above, window background below.
        EXPECT_EQ(box.Line1[0]->geometry(), QRect(4, 112, 344, 1));
        EXPECT_EQ(box.Line1[1]->geometry(), QRect(4, 113, 344, 1));
        const QImage drawn = box.grab().toImage();
        EXPECT_EQ(drawn.pixelColor(100, 112), box.palette().color(QPalette::WindowText));
        EXPECT_EQ(drawn.pixelColor(100, 113), box.palette().color(QPalette::Base));
        EXPECT_EQ(box.cmdOk->geometry(), twips(1980, 3180, 1275, 315));
        EXPECT_EQ(box.cmdOk->text(), "OK");
        EXPECT_TRUE(box.cmdOk->isDefault());
        // Only the button takes the focus.
        for (QWidget* child : box.findChildren<QWidget*>())
            if (child != box.cmdOk) {
                EXPECT_EQ(child->focusPolicy(), Qt::NoFocus) << child->metaObject()->className();
            }
        box.cmdOk->click();
        return box.result();
    });
    form.mnuAbout_Click();
    EXPECT_EQ(script.pending(), 0);
}
