#include "frmSetup.h"

#include "settings.h"

#include "runtime/errors.h"
#include "runtime/modal.h"
#include "runtime/units.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

template <typename Control> Control* place(Control* control, QRect where)
{
    control->setGeometry(where);
    return control;
}

// A path with blanks stays one word of the command line it becomes.
QString asCommandWord(const QString& path)
{
    if (!path.contains(' ') && !path.contains('\t') && !path.contains('"'))
        return path;
    QString quoted = path;
    quoted.replace("\"", "\"\"\"");
    return '"' + quoted + '"';
}

const QString kDelayRefused =
    QStringLiteral("ﾃﾞｨﾚｲﾀｲﾑには 1 から 65535 までの整数 (ms) を入力してください。");

}  // namespace

frmSetup::frmSetup(const Settings::Choices& current) : FixedDialog("設定", 6345, 3630), choices_(current)
{
    Frame1 = place(new QGroupBox("画像編集ｿﾌﾄの指定", this), twipsToPixels(120, 180, 6075, 1155));
    Label1[0] = place(new QLabel("ﾌｧｲﾙ名(&E)", Frame1), twipsToPixels(240, 300, 1635, 255));
    txtEditName = place(new QLineEdit(Frame1), twipsToPixels(240, 540, 4695, 330));
    cmdRef = place(new QPushButton("参照 ...", Frame1), twipsToPixels(5040, 540, 855, 315));
    Frame2 = place(new QGroupBox("ｷｬﾌﾟﾁｬ設定", this), twipsToPixels(120, 1500, 6075, 795));
    Label2 = place(new QLabel("ﾃﾞｨﾚｲﾀｲﾑ(&T)", Frame2), twipsToPixels(240, 360, 1395, 255));
    txtDelayTime = place(new QLineEdit(Frame2), twipsToPixels(1380, 300, 975, 315));
    Label3 = place(new QLabel("(ms)", Frame2), twipsToPixels(2460, 360, 375, 195));
    chkClip = place(
        new QCheckBox("読込んだ画像をｸﾘｯﾌﾟボードに転送(&C)", this), twipsToPixels(180, 2460, 4215, 435));
    cmdOk = place(new QPushButton("OK", this), twipsToPixels(3660, 3120, 1215, 315));
    cmdCancel = place(new QPushButton("ｷｬﾝｾﾙ", this), twipsToPixels(4980, 3120, 1215, 315));

    // A screen reader names each control by its caption (a field by its
    // label) and describes it by where it sits: its frame, else the dialog;
    // the delay field also by its unit.
    const auto describe = [](std::initializer_list<QWidget*> controls, const QString& where) {
        for (QWidget* control : controls)
            control->setAccessibleDescription(where);
    };
    describe({Label1[0], txtEditName, cmdRef}, Frame1->title());
    describe({Label2, Label3}, Frame2->title());
    describe({txtDelayTime}, Frame2->title() + " " + Label3->text());
    describe({Frame1, Frame2, chkClip, cmdOk, cmdCancel}, windowTitle());

    Label1[0]->setBuddy(txtEditName);
    Label2->setBuddy(txtDelayTime);
    Frame1->setFocusPolicy(Qt::NoFocus);
    Frame2->setFocusPolicy(Qt::NoFocus);
    setTabOrder(txtEditName, cmdRef);
    setTabOrder(cmdRef, txtDelayTime);
    setTabOrder(txtDelayTime, cmdOk);
    setTabOrder(cmdOk, cmdCancel);
    setTabOrder(cmdCancel, chkClip);
    // Enter chooses OK.
    cmdOk->setDefault(true);
    txtEditName->setFocus();

    CommonDialog1.DialogTitle = "画像編集ｿﾌﾄの指定";
    CommonDialog1.Filter = "実行ﾌｧｲﾙ(*.exe) | *.exe |すべてのﾌｧｲﾙ (*.*)|*.*";
    // As the name box's first text, not as a default extension: programs
    // here have no extension, and one would be appended to them.
    CommonDialog1.FileName = "*.exe";
    CommonDialog1.CancelError = true;

    connect(cmdRef, &QPushButton::clicked, this, &frmSetup::cmdRef_Click);
    connect(cmdOk, &QPushButton::clicked, this, &frmSetup::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmSetup::cmdCancel_Click);
}

void frmSetup::Form_Load()
{
    txtEditName->setText(choices_.editerName);
    txtDelayTime->setText(QString::number(choices_.delayTime));
    chkClip->setChecked(choices_.transClipboard == 1);
}

void frmSetup::cmdRef_Click()
{
    CommonDialog1.Flags = Runtime::CommonDialog::cdlOFNExplorer | Runtime::CommonDialog::cdlOFNFileMustExist |
        Runtime::CommonDialog::cdlOFNHideReadOnly;
    // Cancel leaves the name as it was.
    const Runtime::Result<QString> chosen = CommonDialog1.askOpen(this);
    if (chosen.failed())
        Runtime::MsgBox(chosen.failure().message, Runtime::vbExclamation, "Error");
    if (chosen)
        txtEditName->setText(asCommandWord(*chosen));
}

std::optional<int> frmSetup::usableDelay(const QString& text)
{
    // Full-width digits, as a Japanese input method types them, count too.
    const QString digits = text.normalized(QString::NormalizationForm_KC).trimmed();
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    for (QChar c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    const int ms = digits.toInt();
    if (!Settings::isUsableDelay(ms))
        return std::nullopt;
    return ms;
}

void frmSetup::cmdOk_Click()
{
    const std::optional<int> delay = usableDelay(txtDelayTime->text());
    if (!delay) {
        Runtime::MsgBox(kDelayRefused, Runtime::vbExclamation, "Error");
        txtDelayTime->setFocus();
        txtDelayTime->selectAll();
        return;
    }
    choices_ = {txtEditName->text(), *delay, int16_t(chkClip->isChecked() ? 1 : 0)};
    accept();
}

void frmSetup::cmdCancel_Click() { reject(); }

void frmSetup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        cmdCancel_Click();
        return;
    }
    FixedDialog::keyPressEvent(event);
}
