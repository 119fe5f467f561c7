// Kavri as a screen reader meets it: each case starts a private session bus
// with its accessibility bus, runs the real Kavri with Qt's AT-SPI bridge
// and reads what Kavri puts on the bus through pyatspi, the library screen
// readers are written on, while keys are typed as a user types them.
#include "tests/support/kavri_test.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace KavriTest;

namespace {

// Prints every object of Kavri's windows, a line each: its window's name,
// role, name, description and the states a reader announces.
const char* const kReader = R"(
import pyatspi
def clean(text):
    return (text or '').replace('\t', ' ').replace('\n', '\\n')
def walk(node, window):
    states = node.getState()
    told = [n for n, s in (('active', pyatspi.STATE_ACTIVE), ('focused', pyatspi.STATE_FOCUSED),
                           ('checked', pyatspi.STATE_CHECKED)) if states.contains(s)]
    print('\t'.join([clean(window), node.getRoleName(), clean(node.name), clean(node.description),
                     ','.join(told)]))
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), window)
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == 'Kavri':
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            walk(window, window.name)
)";

struct Accessible {
    QString window, role, name, description;
    QStringList states;
};

// A session bus of the case's own with at-spi's bus launcher on it; Kavri
// and the reader started meanwhile find the accessibility bus through it.
class AccessibilityBus {
public:
    AccessibilityBus()
    {
        session_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!session_.waitForReadyRead(5000))
            return;
        const QByteArray address = session_.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        // Without a display the launcher leaves the X server's root window
        // alone, which later cases on this server share.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        launcher_.setProcessEnvironment(env);
        launcher_.start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
        ready_ = launcher_.waitForStarted() && waitFor([] {
            return runProgram("dbus-send",
                       {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                           "org.a11y.Bus.GetAddress"}) == 0;
        });
    }

    ~AccessibilityBus()
    {
        // The launcher ends its own bus and the registry with it.
        for (QProcess* process : {&launcher_, &session_}) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(1000);
        }
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    }

    bool ready() const { return ready_; }

private:
    QProcess session_;
    QProcess launcher_;
    bool ready_ = false;
};

std::vector<Accessible> readBus()
{
    QByteArray out;
    const int status = runProgram("/usr/bin/python3", {"-c", kReader}, &out, 20000);
    if (status != 0)
        ADD_FAILURE() << "pyatspi's reader ended with status " << status;
    std::vector<Accessible> read;
    for (const QByteArray& line : out.split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split('\t');
        if (fields.size() == 5)
            read.push_back(
                {fields[0], fields[1], fields[2], fields[3], fields[4].split(',', Qt::SkipEmptyParts)});
    }
    return read;
}

// What the bus tells of the object of this window with this role and name.
std::optional<Accessible> find(
    const std::vector<Accessible>& read, const QString& window, const QString& role, const QString& name)
{
    for (const Accessible& a : read)
        if (a.window == window && a.role == role && a.name == name)
            return a;
    return std::nullopt;
}

// Waits until the bus shows the object, and returns what it tells.
std::optional<Accessible> awaitOnBus(
    const QString& window, const QString& role, const QString& name,
    const std::function<bool(const Accessible&)>& holds = [](const Accessible&) { return true; })
{
    std::optional<Accessible> seen;
    waitFor(
        [&] {
            seen = find(readBus(), window, role, name);
            return seen && holds(*seen);
        },
        10000);
    return seen && holds(*seen) ? seen : std::nullopt;
}

// Keys to whichever window has the focus: a dialog's as well.
void type(const QString& keys)
{
    QStringList args{"key", "--clearmodifiers", "--delay", "100"};
    args += keys.split(' ');
    xdotool(args);
}

struct Expected {
    const char* window;
    const char* role;
    const char* name;
    const char* description;
};

// The main window's objects, then the setup dialog's and the About box's.
const Expected kMainWindow[] = {
    {"Kavri", "frame", "Kavri", "ｽｸﾘｰﾝｷｬﾌﾟﾁｬ Kavri for Windows95"},
    {"Kavri", "filler", "ｽｸﾘｰﾝｷｬﾌﾟﾁｬ", "0 × 0"},
    {"Kavri", "push button", "開く", "ﾌｧｲﾙ(F) > 開く(O)... (Ctrl+O)"},
    {"Kavri", "push button", "保存", "ﾌｧｲﾙ(F) > 名前を付けて保存(A)... (Ctrl+A)"},
    {"Kavri", "push button", "印刷", "ﾌｧｲﾙ(F) > 印刷 (P)"},
    {"Kavri", "push button", "矩形", "ｷｬﾌﾟﾁｬ(C) > 矩形(R) (Ctrl+R)"},
    {"Kavri", "push button", "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ", "ｷｬﾌﾟﾁｬ(C) > ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(W) (Ctrl+W)"},
    {"Kavri", "push button", "ﾃﾞｽｸﾄｯﾌﾟ", "ｷｬﾌﾟﾁｬ(C) > ﾃﾞｽｸﾄｯﾌﾟ(D) (Ctrl+T)"},
    {"Kavri", "push button", "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳのﾃﾞｨﾚｲｷｬﾌﾟﾁｬ",
        "ｷｬﾌﾟﾁｬ(C) > ﾃﾞｨﾚｲｷｬﾌﾟﾁｬ(T) > ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(A) (Ctrl+V)"},
    {"Kavri", "push button", "画像編集ｿﾌﾄの起動", "ﾌｧｲﾙ(F) > ﾍﾟｲﾝﾄｿﾌﾄの起動(P)..."},
    {"Kavri", "check box", "ﾏｳｽ画像ｷｬﾌﾟﾁｬ", "ｵﾌﾟｼｮﾝ(O) > ﾏｳｽ画像ｷｬﾌﾟﾁｬ(M)"},
    {"Kavri", "menu item", "ﾌｧｲﾙ(F)", "ﾌｧｲﾙ(F) (Alt+F)"},
    {"Kavri", "menu item", "開く(O)...", "ﾌｧｲﾙ(F) > 開く(O)... (Ctrl+O)"},
    {"Kavri", "menu item", "名前を付けて保存(A)...", "ﾌｧｲﾙ(F) > 名前を付けて保存(A)... (Ctrl+A)"},
    {"Kavri", "menu item", "ﾌﾟﾘﾝﾀの設定 (U)...", "ﾌｧｲﾙ(F) > ﾌﾟﾘﾝﾀの設定 (U)..."},
    {"Kavri", "menu item", "印刷 (P)", "ﾌｧｲﾙ(F) > 印刷 (P)"},
    {"Kavri", "menu item", "ﾍﾟｲﾝﾄｿﾌﾄの起動(P)...", "ﾌｧｲﾙ(F) > ﾍﾟｲﾝﾄｿﾌﾄの起動(P)..."},
    {"Kavri", "menu item", "終了(X)", "ﾌｧｲﾙ(F) > 終了(X)"},
    {"Kavri", "menu item", "ｷｬﾌﾟﾁｬ(C)", "ｷｬﾌﾟﾁｬ(C) (Alt+C)"},
    {"Kavri", "menu item", "矩形(R)", "ｷｬﾌﾟﾁｬ(C) > 矩形(R) (Ctrl+R)"},
    {"Kavri", "menu item", "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(W)", "ｷｬﾌﾟﾁｬ(C) > ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(W) (Ctrl+W)"},
    {"Kavri", "menu item", "ﾃﾞｽｸﾄｯﾌﾟ(D)", "ｷｬﾌﾟﾁｬ(C) > ﾃﾞｽｸﾄｯﾌﾟ(D) (Ctrl+T)"},
    {"Kavri", "menu item", "ﾃﾞｨﾚｲｷｬﾌﾟﾁｬ(T)", "ｷｬﾌﾟﾁｬ(C) > ﾃﾞｨﾚｲｷｬﾌﾟﾁｬ(T)"},
    {"Kavri", "menu item", "ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(A)", "ｷｬﾌﾟﾁｬ(C) > ﾃﾞｨﾚｲｷｬﾌﾟﾁｬ(T) > ｱｸﾃｨﾌﾞｳｨﾝﾄﾞｳ(A) (Ctrl+V)"},
    {"Kavri", "menu item", "ｸﾘｱ(C)", "ｷｬﾌﾟﾁｬ(C) > ｸﾘｱ(C) (Del)"},
    {"Kavri", "menu item", "ｵﾌﾟｼｮﾝ(O)", "ｵﾌﾟｼｮﾝ(O) (Alt+O)"},
    {"Kavri", "menu item", "ﾏｳｽ画像ｷｬﾌﾟﾁｬ(M)", "ｵﾌﾟｼｮﾝ(O) > ﾏｳｽ画像ｷｬﾌﾟﾁｬ(M)"},
    {"Kavri", "menu item", "設定(S)...", "ｵﾌﾟｼｮﾝ(O) > 設定(S)..."},
    {"Kavri", "menu item", "ﾍﾙﾌﾟ(H)", "ﾍﾙﾌﾟ(H) (Alt+H)"},
    {"Kavri", "menu item", "目次(C)", "ﾍﾙﾌﾟ(H) > 目次(C) (F1)"},
    {"Kavri", "menu item", "ﾊﾞｰｼﾞｮﾝ情報(A)...", "ﾍﾙﾌﾟ(H) > ﾊﾞｰｼﾞｮﾝ情報(A)..."},
};
const Expected kSetup[] = {
    {"設定", "dialog", "設定", "ｵﾌﾟｼｮﾝ(O) > 設定(S)..."},
    {"設定", "panel", "画像編集ｿﾌﾄの指定", "設定"},
    {"設定", "label", "ﾌｧｲﾙ名(E)", "画像編集ｿﾌﾄの指定"},
    {"設定", "text", "ﾌｧｲﾙ名(E)", "画像編集ｿﾌﾄの指定"},
    {"設定", "push button", "参照 ...", "画像編集ｿﾌﾄの指定"},
    {"設定", "panel", "ｷｬﾌﾟﾁｬ設定", "設定"},
    {"設定", "label", "ﾃﾞｨﾚｲﾀｲﾑ(T)", "ｷｬﾌﾟﾁｬ設定"},
    {"設定", "text", "ﾃﾞｨﾚｲﾀｲﾑ(T)", "ｷｬﾌﾟﾁｬ設定 (ms)"},
    {"設定", "label", "(ms)", "ｷｬﾌﾟﾁｬ設定"},
    {"設定", "check box", "読込んだ画像をｸﾘｯﾌﾟボードに転送(C)", "設定"},
    {"設定", "push button", "OK", "設定"},
    {"設定", "push button", "ｷｬﾝｾﾙ", "設定"},
};
const Expected kAbout[] = {
    {"About", "dialog", "About", "ﾍﾙﾌﾟ(H) > ﾊﾞｰｼﾞｮﾝ情報(A)..."},
    {"About", "label", "ｽｸﾘｰﾝｷｬﾌﾟﾁｬ Kavri for Windows95", "About"},
    {"About", "label", "Ver 2.3.0", "About"},
    {"About", "push button", "OK", "About"},
};

void expectOnBus(const std::vector<Accessible>& read, const Expected& e)
{
    const std::optional<Accessible> a = find(read, e.window, e.role, e.name);
    ASSERT_TRUE(a) << e.window << " has no " << e.role << " named " << e.name;
    EXPECT_EQ(a->description, QString::fromUtf8(e.description)) << e.role << " " << e.name;
}

// The Kavri window active on the bus with the view focused: a reader
// speaks the main window again and is where the keys go.
bool mainWindowHasTheFocus()
{
    const std::vector<Accessible> read = readBus();
    const std::optional<Accessible> frame = find(read, "Kavri", "frame", "Kavri");
    const std::optional<Accessible> view = find(read, "Kavri", "filler", "ｽｸﾘｰﾝｷｬﾌﾟﾁｬ");
    return frame && frame->states.contains("active") && view && view->states.contains("focused");
}

// Kavri's windows the X server has mapped.
QStringList mappedWindows(qint64 pid)
{
    return xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)})
        .split('\n', Qt::SkipEmptyParts);
}

// Until the overlay alone covers the whole screen.
bool waitForOverlay(qint64 pid)
{
    return waitFor(
        [&] {
            const QStringList ids = mappedWindows(pid);
            return ids.size() == 1 &&
                xdotool({"getwindowgeometry", ids.first()}).contains("Geometry: 1280x1024");
        },
        10000);
}

// What the bus says is active or focused, for a failure's message.
QString toldStates(const std::vector<Accessible>& read)
{
    QString told;
    for (const Accessible& a : read)
        if (!a.states.isEmpty())
            told += a.window + ": " + a.role + " " + a.name + " " + a.states.join(',') + "\n";
    return told;
}

class Accessibility : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.ready()) << "no accessibility bus";
        kavri_ = std::make_unique<KavriProcess>(config_.path());
        ASSERT_NE(kavri_->window(), 0u);
        ASSERT_TRUE(awaitOnBus("Kavri", "frame", "Kavri")) << "Kavri is not on the accessibility bus";
    }
    void TearDown() override
    {
        if (kavri_) {
            EXPECT_EQ(kavri_->close(), 0);
        }
        kavri_.reset();
    }

    TempConfig config_;
    AccessibilityBus bus_;
    std::unique_ptr<KavriProcess> kavri_;
};

}  // namespace

TEST_F(Accessibility, EveryButtonMenuAndControlIsNamedAndDescribedOnTheBus)
{
    const std::vector<Accessible> main = readBus();
    for (const Expected& e : kMainWindow)
        expectOnBus(main, e);

    kavri_->key("alt+o");
    type("s");
    ASSERT_TRUE(awaitOnBus("設定", "dialog", "設定"));
    const std::vector<Accessible> setup = readBus();
    for (const Expected& e : kSetup)
        expectOnBus(setup, e);
    type("Escape");

    ASSERT_TRUE(awaitOnBus(
        "Kavri", "frame", "Kavri", [](const Accessible& a) { return a.states.contains("active"); }));
    kavri_->key("alt+h");
    type("a");
    ASSERT_TRUE(awaitOnBus("About", "dialog", "About"));
    const std::vector<Accessible> about = readBus();
    for (const Expected& e : kAbout)
        expectOnBus(about, e);
    type("Return");
}

// Each toolbar button's command from the menus by its access keys alone,
// seen as a reader sees it: the window it opens, or the picture it takes.
TEST_F(Accessibility, EveryToolbarCommandRunsFromTheKeyboard)
{
    const QString screen = QString("%1 × %2").arg(importScreen().width()).arg(importScreen().height());
    const auto viewDescribed = [](const QString& size) {
        return [size](const Accessible& a) {
            return size.isEmpty() ? a.description != "0 × 0" : a.description == size;
        };
    };
    struct Case {
        const char* keys;  // after Alt and the menu's key
        const char* window;  // the window it opens, closed with Escape
        QString viewSize;  // else the picture it takes
    };
    // The window the active-window captures take, as Kavri's leaves.
    PictureWindow other(patternImage(120, 90, 5), QPoint(700, 500));
    xdotool({"windowactivate", "--sync", QString::number(other.widget().winId())});
    const Case cases[] = {
        {"f o", "開く", {}},
        {"f a", "名前を付けて保存", {}},
        // Two items share P: the second press moves on to the paint program.
        {"f p p Return", "Error", {}},
        {"c r", nullptr, {}},
        {"c w", nullptr, {}},
        {"c d", nullptr, screen},
        {"c t a", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        kavri_->key("Delete");
        ASSERT_TRUE(awaitOnBus("Kavri", "filler", "ｽｸﾘｰﾝｷｬﾌﾟﾁｬ", viewDescribed("0 × 0")));
        kavri_->key("alt");
        type(c.keys);
        if (c.window) {
            ASSERT_TRUE(windowTitled(c.window) != 0);
            type("Escape");
            continue;
        }
        // The rectangle is chosen with the mouse: a drag of 30 by 20.
        if (QString(c.keys) == "c r") {
            ASSERT_TRUE(waitForOverlay(kavri_->pid())) << "no overlay";
            xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "130", "120", "mouseup", "1"});
        }
        EXPECT_TRUE(awaitOnBus("Kavri", "filler", "ｽｸﾘｰﾝｷｬﾌﾟﾁｬ",
            viewDescribed(QString(c.keys) == "c r" ? QString("30 × 20") : c.viewSize)));
    }

    // The pointer option from the keyboard turns the toolbar's button over.
    kavri_->key("alt");
    type("o m");
    EXPECT_TRUE(awaitOnBus("Kavri", "check box", "ﾏｳｽ画像ｷｬﾌﾟﾁｬ",
        [](const Accessible& a) { return a.states.contains("checked"); }));
}

// After a capture the main window is active again with the focus in it,
// also when the overlay had the keyboard or another window was activated
// while a delayed capture counted down.
TEST_F(Accessibility, TheMainWindowHasTheFocusAfterACapture)
{
    PictureWindow other(patternImage(120, 90, 5), QPoint(700, 500));
    struct Case {
        const char* keys;
        bool activateOther;
    };
    const Case cases[] = {{"ctrl+t", false}, {"ctrl+r Escape", false}, {"ctrl+d", true}};
    xdotool({"windowactivate", "--sync", QString::number(kavri_->window())});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_TRUE(waitFor(mainWindowHasTheFocus, 10000));
        kavri_->key(QString(c.keys).section(' ', 0, 0));
        if (QString(c.keys).contains(' ')) {
            ASSERT_TRUE(waitForOverlay(kavri_->pid())) << "no overlay";
            type(QString(c.keys).section(' ', 1));
        }
        // While the delay counts down, with Kavri hidden.
        if (c.activateOther) {
            ASSERT_TRUE(waitFor([&] { return mappedWindows(kavri_->pid()).isEmpty(); }, 10000))
                << "Kavri still shows";
            xdotool({"windowactivate", "--sync", QString::number(other.widget().winId())});
        }
        EXPECT_TRUE(waitFor(mainWindowHasTheFocus, 10000)) << toldStates(readBus()).toStdString();
        EXPECT_EQ(xdotool({"getactivewindow"}).toULongLong(), kavri_->window());
    }
}
