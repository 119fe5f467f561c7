// X11 back end, over Qt's own xcb connection so that our requests stay
// ordered with Qt's drawing; a run that only reads the screen has a
// connection of its own and no Qt platform. X11 coordinates are device
// pixels.

#include "x11_platform.h"

#include "clipboard_holder.h"
#include "clipboard_picture.h"
#include "event_wait.h"
#include "x11_mouse_events.h"
#include "xcb_support.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QStringList>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

// How long the end of the program waits for the clipboard manager's
// answer, and for the holder to take over.
constexpr int kManagerWaitMs = 500;
constexpr int kHolderWaitMs = 900;

// A picture of its own memory, in 2 MiB pages where the kernel has them
// (transparent huge pages on request): a screen-sized picture otherwise
// pays a page fault for every 4 KiB as it is filled.
QImage pictureInHugePages(const QSize& size)
{
    constexpr size_t kHugePage = 2 << 20;
    const size_t bytes = size_t(size.width()) * 4 * size_t(size.height());
    const size_t mapped = bytes + kHugePage;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return QImage();
    const auto start = (reinterpret_cast<uintptr_t>(memory) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    madvise(reinterpret_cast<void*>(start), bytes, MADV_HUGEPAGE);
    struct Mapping {
        void* at;
        size_t bytes;
    };
    return QImage(
        reinterpret_cast<uchar*>(start), size.width(), size.height(), qsizetype(size.width()) * 4,
        QImage::Format_RGB32,
        [](void* m) {
            const auto* mapping = static_cast<Mapping*>(m);
            munmap(mapping->at, mapping->bytes);
            delete mapping;
        },
        new Mapping{memory, mapped});
}

// The connection, and what several parts ask of it.
class X11Display {
public:
    explicit X11Display(xcb_connection_t* connection) : conn_(connection)
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        frameExtentsAtom_ = atom("_NET_FRAME_EXTENTS");
        free(xcb_xfixes_query_version_reply(conn_,
            xcb_xfixes_query_version(conn_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        free(xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
    }

    xcb_connection_t* conn() const { return conn_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(const char* name) { return internAtom(conn_, name); }

    QSize screenSize() const
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        return QSize(screen->width_in_pixels, screen->height_in_pixels);
    }

    // A round trip: the server has carried out every request sent before.
    void sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    // Outer rectangle in screen pixels, the window manager's frame included.
    QRect outerRect(xcb_window_t window)
    {
        auto geometry = xcbReply(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
        auto origin = xcbReply(xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr));
        if (!geometry || !origin)
            return QRect();
        QRect r(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        auto extents = xcbReply(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, window, frameExtentsAtom_, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        if (extents && xcb_get_property_value_length(extents.get()) >= 16) {
            const auto* e = static_cast<uint32_t*>(xcb_get_property_value(extents.get()));
            r.adjust(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
        }
        return r;
    }

    // The child of the root that holds a window: the framed top level.
    xcb_window_t topLevelOf(xcb_window_t window)
    {
        for (;;) {
            auto tree = xcbReply(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window), nullptr));
            if (!tree || tree->parent == root_ || tree->parent == XCB_NONE)
                return window;
            window = tree->parent;
        }
    }

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t frameExtentsAtom_ = XCB_ATOM_NONE;
};

// Where the server's pixels are in another layout than the picture's,
// Qt's screen reads them, if there is one.
enum class QtScreen { Present, Absent };

class X11ScreenReader final : public ScreenReader {
public:
    X11ScreenReader(X11Display& display, QtScreen qtScreen)
        : x_(display), conn_(display.conn()), qtScreen_(qtScreen)
    {
        activeWindowAtom_ = x_.atom("_NET_ACTIVE_WINDOW");
        fourBytePixels_ = screenUsesFourBytePixels();
    }

    QSize screenSize() override { return x_.screenSize(); }

    // Whether every read needs nothing but the connection.
    bool readsWithoutQt() const { return fourBytePixels_; }

    QList<QRect> monitors() override
    {
        QList<QRect> shown;
        for (const Monitor& m : randrMonitors())
            shown << m.rect;
        // Without monitors (no RandR, or all switched off) the screen counts as shown.
        return shown.isEmpty() ? QList<QRect>{QRect(QPoint(0, 0), screenSize())} : shown;
    }

    // RandR's monitor names, as xrandr --listmonitors shows them.
    QStringList monitorNames() override
    {
        const QList<Monitor> list = randrMonitors();
        std::vector<xcb_get_atom_name_cookie_t> asked;
        for (const Monitor& m : list)
            asked.push_back(xcb_get_atom_name(conn_, m.name));
        QStringList names;
        for (const xcb_get_atom_name_cookie_t cookie : asked) {
            auto reply = xcbReply(xcb_get_atom_name_reply(conn_, cookie, nullptr));
            names << (reply ? QString::fromUtf8(xcb_get_atom_name_name(reply.get()),
                                  xcb_get_atom_name_name_length(reply.get()))
                            : QString());
        }
        return names;
    }

    // The window manager's stacking list where it keeps one, else the
    // root's children as the server stacks them; pop-ups outside the
    // window manager's care are left out either way.
    std::optional<QList<QRect>> windowRects() override
    {
        std::vector<xcb_window_t> stack = managedStack();
        if (stack.empty())
            stack = rootChildren();
        QList<QRect> rects;
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (isShown(*it) && !bypassesManager(*it))
                if (const QRect r = x_.outerRect(*it); !r.isEmpty())
                    rects << r;
        return rects;
    }

    std::optional<QRect> activeWindowRect() override
    {
        const xcb_window_t window = activeWindow();
        if (window == XCB_NONE)
            return QRect();
        return x_.outerRect(window);
    }

    // The X server gives every pixel it has: a picture that cannot be made
    // is one the memory cannot hold, unless the server went away.
    Runtime::Failure pictureNotRead()
    {
        if (xcb_connection_has_error(conn_))
            return {0, QStringLiteral("X サーバーとの接続が切れたため、画面を読み取れませんでした")};
        return pictureNotMade();
    }

    Runtime::Result<QImage> readScreen(const QRect& wanted) override
    {
        if (wanted.isEmpty())
            return QImage();
        QImage picture = readScreenAsStored(wanted);
        if (picture.isNull())
            return pictureNotRead();
        blackOutUnseen(picture, wanted);
        return picture;
    }

    // Rows are told as they come where nothing is painted over them
    // afterwards: inside the screen, all of it on monitors.
    Runtime::Result<QImage> readScreenInRows(const QRect& wanted, Runtime::RowsArrival& arrival) override
    {
        const bool asRead = fourBytePixels_ && !wanted.isEmpty() &&
            QRect(QPoint(0, 0), screenSize()).contains(wanted) && unseenIn(wanted).isEmpty();
        if (!asRead)
            return ScreenReader::readScreenInRows(wanted, arrival);
        QImage picture = readRoot(wanted, &arrival);
        if (picture.isNull())
            return pictureNotRead();
        return picture;
    }

private:
    struct Monitor {
        QRect rect;
        xcb_atom_t name;
    };
    // The active monitors RandR lists, each cut to the screen; those wholly
    // off it left out.
    QList<Monitor> randrMonitors()
    {
        const QRect screen(QPoint(0, 0), screenSize());
        QList<Monitor> shown;
        auto list = xcbReply(
            xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, x_.root(), 1), nullptr));
        if (list)
            for (auto m = xcb_randr_get_monitors_monitors_iterator(list.get()); m.rem;
                 xcb_randr_monitor_info_next(&m))
                if (const QRect r = QRect(m.data->x, m.data->y, m.data->width, m.data->height) & screen;
                    !r.isEmpty())
                    shown << Monitor{r, m.data->name};
        return shown;
    }

    // Between monitors the screen holds pixels no one sees (the root's
    // background, a window's overhang): they read black, as they look.
    QRegion unseenIn(const QRect& area)
    {
        QRegion unseen(area);
        for (const QRect& monitor : monitors())
            unseen -= monitor;
        return unseen;
    }

    void blackOutUnseen(QImage& picture, const QRect& area)
    {
        const QRegion unseen = unseenIn(area);
        if (unseen.isEmpty())
            return;
        QPainter painter(&picture);
        for (const QRect& r : unseen)
            painter.fillRect(r.translated(-area.topLeft()), Qt::black);
    }

    QImage readScreenAsStored(const QRect& wanted)
    {
        const QRect area = wanted & QRect(QPoint(0, 0), screenSize());
        if (area == wanted)
            return readRoot(area);
        // Parts outside the screen read as black, as an off-screen window would.
        QImage picture(wanted.size(), QImage::Format_RGB32);
        if (picture.isNull())
            return QImage();
        picture.fill(Qt::black);
        if (area.isEmpty())
            return picture;
        const QImage inside = readRoot(area);
        if (inside.isNull())
            return QImage();
        QPainter painter(&picture);
        painter.drawImage(area.topLeft() - wanted.topLeft(), inside);
        return picture;
    }

    // The window manager's word where it keeps _NET_ACTIVE_WINDOW (absent
    // or None: no window is active, whatever holds the focus, often a
    // hidden window of its own); without such a window manager, the top
    // level holding the focus. XCB_NONE where no window shown on the
    // screen is active: a hidden one (our own main window while it is
    // away) is no window to capture.
    xcb_window_t activeWindow()
    {
        auto prop = xcbReply(xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, x_.root(), activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1), nullptr));
        xcb_window_t window = XCB_NONE;
        if (prop && prop->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(prop.get()) >= 4) {
            window = *static_cast<xcb_window_t*>(xcb_get_property_value(prop.get()));
        } else if (!windowManagerKeepsActiveWindow()) {
            auto focus = xcbReply(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
            if (focus && focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT &&
                focus->focus != x_.root())
                window = x_.topLevelOf(focus->focus);
        }
        return window != XCB_NONE && isShown(window) ? window : XCB_NONE;
    }

    // Bottom to top, as _NET_CLIENT_LIST_STACKING lists them.
    std::vector<xcb_window_t> managedStack()
    {
        auto prop = xcbReply(xcb_get_property_reply(conn_,
            xcb_get_property(
                conn_, 0, x_.root(), x_.atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 4096),
            nullptr));
        if (!prop || prop->type != XCB_ATOM_WINDOW)
            return {};
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(prop.get()));
        const int count = xcb_get_property_value_length(prop.get()) / 4;
        return std::vector<xcb_window_t>(ids, ids + count);
    }

    std::vector<xcb_window_t> rootChildren()
    {
        auto tree = xcbReply(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, x_.root()), nullptr));
        if (!tree)
            return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
    }

    bool bypassesManager(xcb_window_t window)
    {
        auto attributes = xcbReply(
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
        return !attributes || attributes->override_redirect;
    }

    bool windowManagerKeepsActiveWindow()
    {
        auto check = xcbReply(xcb_get_property_reply(conn_,
            xcb_get_property(conn_, 0, x_.root(), x_.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        return check && xcb_get_property_value_length(check.get()) >= 4;
    }

    bool isShown(xcb_window_t window)
    {
        auto attributes = xcbReply(
            xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // One read of the root window inside the screen, in strips. The usual
    // 24-bit TrueColor layout is copied strip by strip into the picture as
    // the replies come, with the next strips already asked for; other
    // layouts go through Qt. Strip-sized replies reuse the same memory,
    // where one screen-sized reply would be faulted in page by page.
    // arrival, if any, is told of the strips' picture and rows, and stopped
    // when another way has to read them.
    QImage readRoot(const QRect& area, Runtime::RowsArrival* arrival = nullptr)
    {
        x_.sync();
        QImage picture = fourBytePixels_ ? pictureInHugePages(area.size()) : QImage();
        if (!picture.isNull()) {
            uchar* pixels = picture.bits();  // before the picture is shared
            if (arrival)
                arrival->started(picture);
            if (readStrips(area, pixels, arrival))
                return picture;
        }
        if (arrival)
            arrival->stopped();
        if (qtScreen_ == QtScreen::Absent)
            return QImage();
        const QPixmap grabbed =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        return grabbed.toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Into pixels of the area's width, four bytes each, with no gaps;
    // each whole strip is told to arrival.
    bool readStrips(const QRect& area, uchar* pixels, Runtime::RowsArrival* arrival = nullptr)
    {
        constexpr qsizetype kStripBytes = 2 << 20;
        constexpr size_t kAhead = 2;
        const qsizetype stride = qsizetype(area.width()) * 4;
        const int stripRows = int(std::clamp<qsizetype>(kStripBytes / stride, 1, area.height()));
        struct Strip {
            int row, rows;
            xcb_get_image_cookie_t cookie;
        };
        std::deque<Strip> pending;
        int requested = 0;
        auto askNext = [&] {
            const int rows = std::min(stripRows, area.height() - requested);
            pending.push_back({requested, rows,
                xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, x_.root(), int16_t(area.x()),
                    int16_t(area.y() + requested), uint16_t(area.width()), uint16_t(rows), ~0u)});
            requested += rows;
        };
        bool whole = true;
        while (whole && (!pending.empty() || requested < area.height())) {
            while (pending.size() < kAhead && requested < area.height())
                askNext();
            const Strip strip = pending.front();
            pending.pop_front();
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* image = xcb_get_image_reply(conn_, strip.cookie, &error);
            free(error);
            whole = image && image->depth == 24 && xcb_get_image_data_length(image) >= stride * strip.rows;
            if (whole)
                std::memcpy(
                    pixels + strip.row * stride, xcb_get_image_data(image), size_t(stride * strip.rows));
            free(image);
            if (whole && arrival)
                arrival->arrived(strip.row + strip.rows);
        }
        for (const Strip& strip : pending)
            xcb_discard_reply(conn_, strip.cookie.sequence);
        return whole;
    }

    // 24-bit pixels stored in 32 bits, blue first: Qt's RGB32 in memory.
    bool screenUsesFourBytePixels() const
    {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return false;
        bool fits = false;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
            if (f.data->depth == 24)
                fits = f.data->bits_per_pixel == 32;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == screen->root_visual)
                    return fits && d.data->depth == 24 && v.data->red_mask == 0xff0000 &&
                        v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
        return false;
    }

    X11Display& x_;
    xcb_connection_t* conn_;
    QtScreen qtScreen_;
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
    bool fourBytePixels_ = false;
};

// Mouse events are seen where Qt hands them on: on Qt's connection only.
class X11Windows final : public WindowSystem {
public:
    X11Windows(X11Display& display, std::unique_ptr<X11MouseEvents> mouseEvents)
        : x_(display), mouseEvents_(std::move(mouseEvents))
    {
    }

    QPoint mouseEventPosition(QWindow* window, const QMouseEvent& event) override
    {
        if (const auto root = mouseEvents_ ? mouseEvents_->rootPosition(window, event) : std::nullopt)
            return *root;
        return WindowSystem::mouseEventPosition(window, event);
    }

    // A window not yet made on the X server stands nowhere on the screen.
    QRect windowRect(QWindow* window) override
    {
        const xcb_window_t id = xWindowOf(window);
        return id ? x_.outerRect(id) : QRect();
    }

    QPoint pointerPos() override
    {
        xcb_connection_t* conn = x_.conn();
        auto pointer = xcbReply(xcb_query_pointer_reply(conn, xcb_query_pointer(conn, x_.root()), nullptr));
        return pointer ? QPoint(pointer->root_x, pointer->root_y) : QPoint();
    }

    bool movePointer(QPoint device) override
    {
        xcb_warp_pointer(
            x_.conn(), XCB_NONE, x_.root(), 0, 0, 0, 0, int16_t(device.x()), int16_t(device.y()));
        xcb_flush(x_.conn());
        return true;
    }

    void setPointerVisible(bool visible) override
    {
        if (visible)
            xcb_xfixes_show_cursor(x_.conn(), x_.root());
        else
            xcb_xfixes_hide_cursor(x_.conn(), x_.root());
        xcb_flush(x_.conn());
    }

private:
    X11Display& x_;
    std::unique_ptr<X11MouseEvents> mouseEvents_;
};

class X11Clipboard final : public Clipboard {
public:
    explicit X11Clipboard(X11Display& display) : x_(display), conn_(display.conn()) { }

    Runtime::Status setClipboardImage(const QImage& picture) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        for (int attempt = 0; attempt < 3; ++attempt) {
            clipboard->setMimeData(new ClipboardPicture(picture), QClipboard::Clipboard);
            if (clipboard->ownsClipboard())
                return Runtime::succeeded();
            // The server ignores a claim stamped earlier than the current
            // owner's (another program copied since our last event): fetch
            // a fresh timestamp and claim again.
            refreshServerTime();
        }
        return clipboardRefused();
    }

    Runtime::Status keepClipboard() override
    {
        // A copy by another program may still wait in Qt's queue.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const xcb_window_t owner = selectionOwner("CLIPBOARD");
        const auto* picture = dynamic_cast<const ClipboardPicture*>(QGuiApplication::clipboard()->mimeData());
        if (!ownWindow(owner) || !picture)
            return Runtime::succeeded();
        if (handToManager()) {
            // Nobody owns it once we step back, and the manager, which
            // has the picture, takes it over.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (ownWindow(selectionOwner("CLIPBOARD")))
                QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
            return Runtime::succeeded();
        }
        if (handToHolder(picture->png(), owner))
            return Runtime::succeeded();
        return clipboardRefused();
    }

private:
    xcb_window_t selectionOwner(const char* selection)
    {
        auto r = xcbReply(xcb_get_selection_owner_reply(
            conn_, xcb_get_selection_owner(conn_, x_.atom(selection)), nullptr));
        return r ? r->owner : XCB_NONE;
    }

    // Whether a window was made on our connection (Qt's clipboard window).
    bool ownWindow(xcb_window_t window) const
    {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        return window != XCB_NONE && (window & ~setup->resource_id_mask) == setup->resource_id_base;
    }

    // Asks a running clipboard manager to save the picture, the way the
    // freedesktop clipboard manager convention says, while Qt answers its
    // requests. Only PNG and BMP are offered to be saved: every other type
    // would be encoded anew for the manager and hold up our exit.
    bool handToManager()
    {
        if (selectionOwner("CLIPBOARD_MANAGER") == XCB_NONE)
            return false;
        // The answer comes to a window of a connection of our own, as
        // Qt's reader takes every event of its connection.
        const XcbConnection own = connectToDisplay();
        if (xcb_connection_has_error(own.get()))
            return false;
        auto ownAtom = [&](const char* name) { return internAtom(own.get(), name); };
        const xcb_window_t window = xcb_generate_id(own.get());
        xcb_create_window(own.get(), 0, window, xcb_setup_roots_iterator(xcb_get_setup(own.get())).data->root,
            -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t property = ownAtom("_KAVRI_SAVE_TARGETS");
        const xcb_atom_t types[] = {ownAtom("image/png"), ownAtom("image/bmp")};
        xcb_change_property(own.get(), XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_ATOM, 32, 2, types);
        xcb_convert_selection(own.get(), window, ownAtom("CLIPBOARD_MANAGER"), ownAtom("SAVE_TARGETS"),
            property, XCB_CURRENT_TIME);
        xcb_flush(own.get());
        std::optional<bool> saved;
        processEventsUntil(
            [&] {
                while (xcb_generic_event_t* event = xcb_poll_for_event(own.get())) {
                    if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                        saved = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property != XCB_NONE;
                    free(event);
                    if (saved)
                        return true;
                }
                return bool(xcb_connection_has_error(own.get()));
            },
            kManagerWaitMs, 1);
        return saved.value_or(false);
    }

    // Starts the holder and waits until it has taken the clipboard from us.
    bool handToHolder(const QByteArray& png, xcb_window_t owner)
    {
        if (png.isEmpty())
            return false;
        const pid_t holder = ClipboardHolder::start(png, owner);
        if (holder < 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHolderWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!ownWindow(selectionOwner("CLIPBOARD"))) {
                // Let Qt see that the clipboard is no longer ours.
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                return true;
            }
            if (waitpid(holder, nullptr, WNOHANG) == holder)
                return !ownWindow(selectionOwner("CLIPBOARD"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // A zero-length property change on one of our windows brings back a
    // PropertyNotify, from which Qt takes the server's current time.
    void refreshServerTime()
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->handle())
                continue;
            const xcb_atom_t stamp = x_.atom("_KAVRI_TIMESTAMP");
            xcb_change_property(conn_, XCB_PROP_MODE_APPEND, xcb_window_t(window->winId()), stamp,
                XCB_ATOM_INTEGER, 32, 0, nullptr);
            x_.sync();
            processEventsFor(10, 2);
            return;
        }
    }

    X11Display& x_;
    xcb_connection_t* conn_;
};

class X11Waiting final : public EventWaiting {
public:
    explicit X11Waiting(X11Display& display) : x_(display) { }

    void pause(int milliseconds) override
    {
        xcb_flush(x_.conn());
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    void flush() override { x_.sync(); }

    void waitUntilHidden(QWindow* window, int timeoutMs) override
    {
        const xcb_window_t id = xWindowOf(window);
        if (!id)
            return;  // never made on the X server, so never shown
        xcb_connection_t* conn = x_.conn();
        const xcb_window_t frame = x_.topLevelOf(id);
        processEventsUntil(
            [&] {
                x_.sync();
                auto attributes = xcbReply(
                    xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, frame), nullptr));
                return !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE;
            },
            timeoutMs, 5);
    }

private:
    X11Display& x_;
};

class X11Backend final : public Backend {
public:
    explicit X11Backend(xcb_connection_t* connection)
        : display_(connection),
          screen_(display_, QtScreen::Present),
          windows_(display_, std::make_unique<X11MouseEvents>(connection)),
          clipboard_(display_),
          waiting_(display_)
    {
    }
    ScreenReader& screen() override { return screen_; }
    WindowSystem& windows() override { return windows_; }
    Clipboard& clipboard() override { return clipboard_; }
    EventWaiting& waiting() override { return waiting_; }

private:
    X11Display display_;
    X11ScreenReader screen_;
    X11Windows windows_;
    X11Clipboard clipboard_;
    X11Waiting waiting_;
};

// The clipboard of a run that has no Qt platform: a clipboard's content
// lives in Qt's windows, so it takes nothing.
class NoClipboard final : public Clipboard {
public:
    Runtime::Status setClipboardImage(const QImage&) override { return clipboardRefused(); }
    Runtime::Status keepClipboard() override { return Runtime::succeeded(); }
};

// The screen, the pointer and pauses on a connection of its own, with no
// window of ours and no clipboard.
class X11ScreenOnlyBackend final : public Backend {
public:
    explicit X11ScreenOnlyBackend(XcbConnection connection)
        : connection_(std::move(connection)),
          display_(connection_.get()),
          screen_(display_, QtScreen::Absent),
          windows_(display_, nullptr),
          waiting_(display_)
    {
    }
    bool readsWithoutQt() const { return screen_.readsWithoutQt(); }
    ScreenReader& screen() override { return screen_; }
    WindowSystem& windows() override { return windows_; }
    Clipboard& clipboard() override { return clipboard_; }
    EventWaiting& waiting() override { return waiting_; }

private:
    XcbConnection connection_;
    X11Display display_;
    X11ScreenReader screen_;
    X11Windows windows_;
    NoClipboard clipboard_;
    X11Waiting waiting_;
};

}  // namespace

std::unique_ptr<Backend> makeX11Backend()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return nullptr;
    return std::make_unique<X11Backend>(x11->connection());
}

std::unique_ptr<Backend> makeX11ScreenOnlyBackend()
{
    XcbConnection connection = connectToDisplay();
    if (xcb_connection_has_error(connection.get()))
        return nullptr;
    auto backend = std::make_unique<X11ScreenOnlyBackend>(std::move(connection));
    if (!backend->readsWithoutQt())
        return nullptr;
    return backend;
}
