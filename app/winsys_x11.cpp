// X11 implementation of the window-system layer, over Qt's own xcb
// connection so that our requests stay ordered with Qt's drawing.

#include "winsys.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> reply(T* r)
{
    return Reply<T>(r, &std::free);
}

class X11WindowSystem final : public WindowSystem {
public:
    X11WindowSystem()
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11)
            qFatal("Kavri needs an X11 display");
        conn_ = x11->connection();
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        activeWindowAtom_ = atom("_NET_ACTIVE_WINDOW");
        frameExtentsAtom_ = atom("_NET_FRAME_EXTENTS");
        free(xcb_xfixes_query_version_reply(
            conn_, xcb_xfixes_query_version(conn_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
    }

    WindowHandle desktopWindow() override { return root_; }

    WindowHandle foregroundWindow() override
    {
        auto prop = reply(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, root_, activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        if (prop && xcb_get_property_value_length(prop.get()) >= 4) {
            const auto window = *static_cast<xcb_window_t*>(xcb_get_property_value(prop.get()));
            if (window != XCB_NONE)
                return window;
        }
        auto focus = reply(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
            return root_;
        return topLevelOf(focus->focus);
    }

    Rect windowRect(WindowHandle window) override
    {
        if (window == root_) {
            const QSize size = screenSize();
            return {0, 0, size.width(), size.height()};
        }
        auto geometry = reply(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
        auto origin = reply(xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr));
        if (!geometry || !origin)
            return {};
        Rect r{origin->dst_x, origin->dst_y, origin->dst_x + geometry->width,
               origin->dst_y + geometry->height};
        auto extents = reply(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, frameExtentsAtom_, XCB_ATOM_CARDINAL, 0, 4),
            nullptr));
        if (extents && xcb_get_property_value_length(extents.get()) >= 16) {
            const auto* e = static_cast<uint32_t*>(xcb_get_property_value(extents.get()));
            r.Left -= int32_t(e[0]);
            r.Right += int32_t(e[1]);
            r.Top -= int32_t(e[2]);
            r.Bottom += int32_t(e[3]);
        }
        return r;
    }

    QPoint cursorPos() override
    {
        auto pointer = reply(xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, root_), nullptr));
        return pointer ? QPoint(pointer->root_x, pointer->root_y) : QPoint();
    }

    QPoint screenToClient(WindowHandle window, QPoint p) override
    {
        auto t = reply(xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, root_, window, p.x(), p.y()), nullptr));
        return t ? QPoint(t->dst_x, t->dst_y) : p;
    }

    void showCursor(bool show) override
    {
        if (show)
            xcb_xfixes_show_cursor(conn_, root_);
        else
            xcb_xfixes_hide_cursor(conn_, root_);
        xcb_flush(conn_);
    }

    QImage readScreen(const Rect& r) override
    {
        if (r.width() <= 0 || r.height() <= 0)
            return QImage();
        QImage picture(r.width(), r.height(), QImage::Format_RGB32);
        if (picture.isNull())
            return QImage();
        // Parts outside the screen read as black, as an off-screen window would.
        picture.fill(Qt::black);
        const QRect wanted(r.Left, r.Top, r.width(), r.height());
        const QRect area = wanted & QRect(QPoint(0, 0), screenSize());
        if (area.isEmpty())
            return picture;
        sync();
        const QPixmap grabbed =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        if (grabbed.isNull())
            return QImage();
        QPainter painter(&picture);
        painter.drawImage(area.topLeft() - wanted.topLeft(), grabbed.toImage());
        return picture;
    }

    bool setClipboardImage(const QImage& picture) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto* data = new QMimeData;
            data->setImageData(picture);
            clipboard->setMimeData(data, QClipboard::Clipboard);
            if (clipboard->ownsClipboard())
                return true;
            // The server ignores a claim stamped earlier than the current
            // owner's (another program copied since our last event): fetch
            // a fresh timestamp and claim again.
            refreshServerTime();
        }
        return false;
    }

    void sleep(int milliseconds) override
    {
        xcb_flush(conn_);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    void sync() override
    {
        free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    void waitUntilOffScreen(WindowHandle window, int timeoutMs) override
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const xcb_window_t frame = topLevelOf(window);
        while (std::chrono::steady_clock::now() < deadline) {
            sync();
            auto attributes = reply(xcb_get_window_attributes_reply(
                conn_, xcb_get_window_attributes(conn_, frame), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                return;
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    // A zero-length property change on one of our windows brings back a
    // PropertyNotify, from which Qt takes the server's current time.
    void refreshServerTime()
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->handle())
                continue;
            const xcb_atom_t stamp = atom("_KAVRI_TIMESTAMP");
            xcb_change_property(conn_, XCB_PROP_MODE_APPEND, xcb_window_t(window->winId()), stamp,
                                XCB_ATOM_INTEGER, 32, 0, nullptr);
            sync();
            for (int i = 0; i < 5; ++i) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return;
        }
    }

    xcb_atom_t atom(const char* name)
    {
        auto r = reply(xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, uint16_t(strlen(name)), name), nullptr));
        return r ? r->atom : XCB_ATOM_NONE;
    }

    QSize screenSize() const
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        return QSize(screen->width_in_pixels, screen->height_in_pixels);
    }

    // The child of the root that holds a window: the framed top level.
    WindowHandle topLevelOf(xcb_window_t window)
    {
        for (;;) {
            auto tree = reply(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
            if (!tree || tree->parent == root_ || tree->parent == XCB_NONE)
                return window;
            window = tree->parent;
        }
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
    xcb_atom_t frameExtentsAtom_ = XCB_ATOM_NONE;
};

}  // namespace

WindowSystem& winsys()
{
    static X11WindowSystem instance;
    return instance;
}

WindowHandle windowHandleOf(QWidget& widget) { return WindowHandle(widget.winId()); }
