#include "wlr_screencopy.h"

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QRect>
#include <QTransform>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <utility>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace WlrScreencopy {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A wl_shm buffer in an anonymous memory file: no name in any folder.
class ShmBuffer {
public:
    ShmBuffer() = default;
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;
    ~ShmBuffer()
    {
        if (buffer_)
            wl_buffer_destroy(buffer_);
        if (data_ != MAP_FAILED)
            munmap(data_, size_);
        if (fd_ >= 0)
            close(fd_);
    }

    // Empty on success, else why not.
    QString create(wl_shm* shm, uint32_t format, int width, int height, int stride)
    {
        size_ = size_t(stride) * size_t(height);
        fd_ = memfd_create("kavri-screencopy", MFD_CLOEXEC);
        if (fd_ < 0 || ftruncate(fd_, off_t(size_)) != 0)
            return systemError(errno);
        data_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (data_ == MAP_FAILED)
            return systemError(errno);
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd_, int32_t(size_));
        buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
        wl_shm_pool_destroy(pool);
        return QString();
    }

    wl_buffer* buffer() const { return buffer_; }
    const uchar* data() const { return static_cast<const uchar*>(data_); }

    // The mapping as a picture that owns it: unmapped when the last copy
    // of the picture goes.
    QImage takeImage(QSize size, int stride, QImage::Format format)
    {
        struct Mapping {
            void* data;
            size_t size;
        };
        auto* mapping = new Mapping{std::exchange(data_, MAP_FAILED), size_};
        return QImage(
            static_cast<uchar*>(mapping->data), size.width(), size.height(), stride, format,
            [](void* info) {
                auto* m = static_cast<Mapping*>(info);
                munmap(m->data, m->size);
                delete m;
            },
            mapping);
    }

private:
    int fd_ = -1;
    void* data_ = MAP_FAILED;
    size_t size_ = 0;
    wl_buffer* buffer_ = nullptr;
};

struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdgOutput = nullptr;
    QPoint position;  // wl_output's own, where xdg-output is missing
    QSize mode;
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t scale = 1;
    std::optional<QRect> logical;  // xdg-output's place in the layout
    QString name;

    zwlr_screencopy_frame_v1* frame = nullptr;
    std::optional<uint32_t> format;
    QSize size;
    int stride = 0;
    bool copyAsked = false;
    bool yInverted = false;
    enum class State { Waiting, Ready, Failed } state = State::Waiting;
    ShmBuffer shm;

    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output()
    {
        if (frame)
            zwlr_screencopy_frame_v1_destroy(frame);
        if (xdgOutput)
            zxdg_output_v1_destroy(xdgOutput);
        if (output)
            wl_output_destroy(output);
    }

    bool rotated() const { return transform & WL_OUTPUT_TRANSFORM_90; }
    // The mode as the output shows it: its own device pixels.
    QSize shownMode() const { return rotated() ? mode.transposed() : mode; }

    QRect layoutRect() const
    {
        if (logical && !logical->isEmpty())
            return *logical;
        return QRect(position, shownMode() / std::max(scale, 1));
    }

    // Device pixels per layout pixel, fractional where the compositor
    // scales by 1.25 or 1.5: wl_output's own scale is then rounded up.
    qreal realScale() const
    {
        const QRect place = layoutRect();
        if (place.width() <= 0 || mode.isEmpty())
            return std::max(scale, 1);
        return qreal(shownMode().width()) / place.width();
    }
};

const QString kTimedOut = QStringLiteral("コンポジターが %1 秒以内に画面を渡しませんでした。"
                                         "コンポジターが応答しているか確かめて、やり直してください。");

// QImage formats over the shm formats compositors offer, little-endian;
// the screen is opaque, so alpha channels are read as padding.
std::optional<QImage::Format> imageFormat(uint32_t shmFormat)
{
    switch (shmFormat) {
    case WL_SHM_FORMAT_ARGB8888:
    case WL_SHM_FORMAT_XRGB8888: return QImage::Format_RGB32;
    case WL_SHM_FORMAT_ABGR8888:
    case WL_SHM_FORMAT_XBGR8888: return QImage::Format_RGBX8888;
    case WL_SHM_FORMAT_ARGB2101010:
    case WL_SHM_FORMAT_XRGB2101010: return QImage::Format_RGB30;
    case WL_SHM_FORMAT_ABGR2101010:
    case WL_SHM_FORMAT_XBGR2101010: return QImage::Format_BGR30;
    case WL_SHM_FORMAT_RGB565: return QImage::Format_RGB16;
    case WL_SHM_FORMAT_BGR888: return QImage::Format_RGB888;
    case WL_SHM_FORMAT_RGB888: return QImage::Format_BGR888;
    default: return std::nullopt;
    }
}

// One connection to the compositor and the objects made on it; every wait
// ends at one deadline.
struct Compositor {
    explicit Compositor(int timeout) : timeoutMs(timeout)
    {
        clock.start();
        display = wl_display_connect(nullptr);
    }

    ~Compositor()
    {
        outputs.clear();
        if (manager)
            zwlr_screencopy_manager_v1_destroy(manager);
        if (xdgManager)
            zxdg_output_manager_v1_destroy(xdgManager);
        if (shm)
            wl_shm_destroy(shm);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    Output* outputOf(zwlr_screencopy_frame_v1* frame)
    {
        for (Output& o : outputs)
            if (o.frame == frame)
                return &o;
        return nullptr;
    }

    bool readGlobals();
    void captureEach(bool withPointer);
    bool waitForFrames();
    void copyFrame(Output& o);
    QString failure() const;
    bool roundtrip();
    bool dispatchUntil(const std::function<bool()>& done);

    int timeoutMs;
    QElapsedTimer clock;
    bool timedOut = false;
    QString bufferFailure;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* manager = nullptr;
    uint32_t managerVersion = 1;
    zxdg_output_manager_v1* xdgManager = nullptr;
    std::list<Output> outputs;  // the listeners hold their addresses
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);

const wl_registry_listener kRegistryListener = {
    .global = onGlobal,
    .global_remove = [](void*, wl_registry*, uint32_t) {},
};

const wl_callback_listener kCallbackListener = {
    .done = [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; },
};

const wl_output_listener kOutputListener = {
    .geometry =
        [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
            int32_t transform) {
            auto* o = static_cast<Output*>(data);
            o->position = QPoint(x, y);
            o->transform = transform;
        },
    .mode =
        [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
            if (flags & WL_OUTPUT_MODE_CURRENT)
                static_cast<Output*>(data)->mode = QSize(width, height);
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void* data, wl_output*, int32_t factor) { static_cast<Output*>(data)->scale = factor; },
    .name = [](void* data, wl_output*,
                const char* name) { static_cast<Output*>(data)->name = QString::fromUtf8(name); },
    .description = [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener kXdgOutputListener = {
    .logical_position =
        [](void* data, zxdg_output_v1*, int32_t x, int32_t y) {
            auto* o = static_cast<Output*>(data);
            o->logical = QRect(QPoint(x, y), o->logical ? o->logical->size() : QSize());
        },
    .logical_size =
        [](void* data, zxdg_output_v1*, int32_t width, int32_t height) {
            auto* o = static_cast<Output*>(data);
            o->logical = QRect(o->logical ? o->logical->topLeft() : QPoint(), QSize(width, height));
        },
    .done = [](void*, zxdg_output_v1*) {},
    .name =
        [](void* data, zxdg_output_v1*, const char* name) {
            auto* o = static_cast<Output*>(data);
            if (o->name.isEmpty())
                o->name = QString::fromUtf8(name);
        },
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    .buffer =
        [](void* data, zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width, uint32_t height,
            uint32_t stride) {
            auto* compositor = static_cast<Compositor*>(data);
            Output* o = compositor->outputOf(frame);
            if (!o || o->format)
                return;
            o->format = format;
            o->size = QSize(int(std::min(width, 1u << 16)), int(std::min(height, 1u << 16)));
            o->stride = int(std::min(stride, 1u << 20));
            // Before version 3 this is the only buffer event.
            if (compositor->managerVersion < 3)
                compositor->copyFrame(*o);
        },
    .flags =
        [](void* data, zwlr_screencopy_frame_v1* frame, uint32_t flags) {
            if (Output* o = static_cast<Compositor*>(data)->outputOf(frame))
                o->yInverted = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
        },
    .ready =
        [](void* data, zwlr_screencopy_frame_v1* frame, uint32_t, uint32_t, uint32_t) {
            if (Output* o = static_cast<Compositor*>(data)->outputOf(frame))
                o->state = Output::State::Ready;
        },
    .failed =
        [](void* data, zwlr_screencopy_frame_v1* frame) {
            if (Output* o = static_cast<Compositor*>(data)->outputOf(frame))
                o->state = Output::State::Failed;
        },
    .damage = [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    .linux_dmabuf = [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    .buffer_done =
        [](void* data, zwlr_screencopy_frame_v1* frame) {
            auto* compositor = static_cast<Compositor*>(data);
            if (Output* o = compositor->outputOf(frame))
                compositor->copyFrame(*o);
        },
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    auto* c = static_cast<Compositor*>(data);
    const auto bind = [&](const wl_interface& i, uint32_t upTo) {
        return wl_registry_bind(registry, name, &i, std::min(version, upTo));
    };
    const auto is = [&](const wl_interface& i) { return std::strcmp(interface, i.name) == 0; };
    if (is(zwlr_screencopy_manager_v1_interface) && !c->manager) {
        c->managerVersion = std::min(version, 3u);
        c->manager = static_cast<zwlr_screencopy_manager_v1*>(bind(zwlr_screencopy_manager_v1_interface, 3));
    } else if (is(wl_shm_interface) && !c->shm) {
        c->shm = static_cast<wl_shm*>(bind(wl_shm_interface, 1));
    } else if (is(zxdg_output_manager_v1_interface) && !c->xdgManager) {
        c->xdgManager = static_cast<zxdg_output_manager_v1*>(bind(zxdg_output_manager_v1_interface, 2));
    } else if (is(wl_output_interface)) {
        Output& o = c->outputs.emplace_back();
        // Version 4 tells the output's name.
        o.output = static_cast<wl_output*>(bind(wl_output_interface, 4));
        wl_output_add_listener(o.output, &kOutputListener, &o);
    }
}

// The globals, then what the outputs tell of themselves.
bool Compositor::readGlobals()
{
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, this);
    if (!roundtrip())
        return false;
    if (xdgManager)
        for (Output& o : outputs) {
            o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(xdgManager, o.output);
            zxdg_output_v1_add_listener(o.xdgOutput, &kXdgOutputListener, &o);
        }
    return roundtrip();
}

void Compositor::captureEach(bool withPointer)
{
    for (Output& o : outputs) {
        o.frame = zwlr_screencopy_manager_v1_capture_output(manager, withPointer ? 1 : 0, o.output);
        zwlr_screencopy_frame_v1_add_listener(o.frame, &kFrameListener, this);
    }
}

bool Compositor::waitForFrames()
{
    return dispatchUntil([this] {
        return std::all_of(outputs.begin(), outputs.end(),
            [](const Output& o) { return o.state != Output::State::Waiting; });
    });
}

void Compositor::copyFrame(Output& o)
{
    if (o.copyAsked)
        return;
    o.copyAsked = true;
    o.state = Output::State::Failed;
    const std::optional<QImage::Format> format = o.format ? imageFormat(*o.format) : std::nullopt;
    if (!format) {
        bufferFailure = o.format
            ? QStringLiteral("コンポジターが Kavri の読めない画素形式 (0x%1) で画面を渡しました。")
                  .arg(*o.format, 8, 16, QChar('0'))
            : QStringLiteral("コンポジターが画面を共有メモリーで渡せませんでした。");
        return;
    }
    // The compositor's sizes are checked before they size our memory.
    const int rowBytes = o.size.width() * (QImage::toPixelFormat(*format).bitsPerPixel() / 8);
    if (o.size.isEmpty() || o.stride < rowBytes || qint64(o.stride) * o.size.height() > INT32_MAX) {
        bufferFailure =
            QStringLiteral("コンポジターが不正な大きさの画面 (%1 x %2、1 行 %3 バイト) を渡しました。")
                .arg(o.size.width())
                .arg(o.size.height())
                .arg(o.stride);
        return;
    }
    const QString why = o.shm.create(shm, *o.format, o.size.width(), o.size.height(), o.stride);
    if (!why.isEmpty()) {
        bufferFailure = QStringLiteral("画面の画像を置くメモリーを確保できませんでした (%1)。").arg(why);
        return;
    }
    o.state = Output::State::Waiting;
    zwlr_screencopy_frame_v1_copy(o.frame, o.shm.buffer());
}

QString Compositor::failure() const
{
    if (!bufferFailure.isEmpty())
        return bufferFailure;
    if (timedOut)
        return kTimedOut.arg((timeoutMs + 999) / 1000);
    const int error = display ? wl_display_get_error(display) : 0;
    return QStringLiteral("コンポジターとの接続が切れたため、画面を取り込めませんでした (%1)。")
        .arg(systemError(error ? error : EPIPE));
}

bool Compositor::roundtrip()
{
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &kCallbackListener, &done);
    const bool answered = dispatchUntil([&] { return done; });
    wl_callback_destroy(callback);
    return answered;
}

// Handles the compositor's events until done() holds, the connection
// fails, a buffer cannot be made or the deadline passes.
bool Compositor::dispatchUntil(const std::function<bool()>& done)
{
    while (true) {
        if (wl_display_dispatch_pending(display) < 0)
            return false;
        if (done())
            return true;
        if (!bufferFailure.isEmpty())
            return false;
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd ready{wl_display_get_fd(display), POLLIN, 0};
        const int polled = left > 0 ? poll(&ready, 1, int(left)) : 0;
        if (polled <= 0) {
            wl_display_cancel_read(display);
            if (polled < 0 && errno == EINTR)
                continue;
            timedOut = polled == 0;
            return false;
        }
        if (wl_display_read_events(display) < 0)
            return false;
    }
}

// The turn that brings the buffer's rows into the layout's orientation:
// the output shows its buffer turned by its transform.
QTransform layoutTurn(int32_t transform)
{
    QTransform turn;
    if (transform >= WL_OUTPUT_TRANSFORM_FLIPPED)
        turn.scale(-1, 1);
    switch (transform & 3) {
    case WL_OUTPUT_TRANSFORM_90: turn.rotate(90); break;
    case WL_OUTPUT_TRANSFORM_180: turn.rotate(180); break;
    case WL_OUTPUT_TRANSFORM_270: turn.rotate(-90); break;
    default: break;
    }
    return turn;
}

Shot failed(const QString& why)
{
    return Runtime::Result<QImage>(Runtime::Failure{Runtime::errPermissionDenied, why});
}

// RGB32 keeps its padding byte at 0xff; a compositor's X byte may be 0.
// The sizes are read once: QImage's accessors are calls into Qt, and one
// per pixel made this loop most of a 4K capture's time.
void makeOpaque(QImage& screen)
{
    const int width = screen.width();
    const int height = screen.height();
    const qsizetype stride = screen.bytesPerLine();
    uchar* bits = screen.bits();
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
        for (int x = 0; x < width; ++x)
            row[x] |= 0xff000000u;
    }
}

// The layout's device pixels follow the largest scale of any output, as
// grim takes them; fractional scales included, so that an output at 1.5
// keeps its own pixels.
qreal layoutScale(const std::list<Output>& outputs)
{
    qreal scale = 1;
    for (const Output& o : outputs)
        scale = std::max(scale, o.realScale());
    return scale;
}

QRect unitedLayout(const std::list<Output>& outputs)
{
    QRect layout;
    for (const Output& o : outputs)
        layout |= o.layoutRect();
    return layout;
}

QRect scaled(const QRect& r, qreal scale)
{
    return QRect(
        qRound(r.x() * scale), qRound(r.y() * scale), qRound(r.width() * scale), qRound(r.height() * scale));
}

// One output's buffer as the output shows it: its own device pixels.
QImage shownPicture(Output& o, bool alone)
{
    // copyFrame made a buffer only of a format we read.
    const QImage::Format format = *imageFormat(*o.format);
    // A buffer that is the picture as shown becomes the picture, with no
    // second copy.
    if (alone && o.transform == WL_OUTPUT_TRANSFORM_NORMAL && !o.yInverted && format == QImage::Format_RGB32)
        return o.shm.takeImage(o.size, o.stride, format);
    const QImage buffer(o.shm.data(), o.size.width(), o.size.height(), o.stride, format);
    QImage shown = o.yInverted ? buffer.mirrored(false, true) : buffer;
    if (o.transform != WL_OUTPUT_TRANSFORM_NORMAL)
        shown = shown.transformed(layoutTurn(o.transform));
    return shown.convertToFormat(QImage::Format_RGB32);
}

Shot pictureMade(QImage screen)
{
    if (screen.isNull())
        return failed(QStringLiteral("画面の画像を置くメモリーを確保できませんでした。"));
    makeOpaque(screen);
    return Runtime::Result<QImage>(std::move(screen));
}

// Every output's picture at its place in a layout of device pixels.
Shot compose(std::list<Output>& outputs)
{
    const qreal scale = layoutScale(outputs);
    const QRect layout = unitedLayout(outputs);
    const QRect whole = scaled(layout, scale);
    Output& first = outputs.front();
    if (outputs.size() == 1 && first.shownMode() == whole.size())
        return pictureMade(shownPicture(first, true));
    QImage screen(whole.size(), QImage::Format_RGB32);
    if (screen.isNull())
        return failed(QStringLiteral("画面の画像を置くメモリーを確保できませんでした (%1 x %2)。")
                          .arg(whole.width())
                          .arg(whole.height()));
    screen.fill(Qt::black);
    QPainter painter(&screen);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (Output& o : outputs) {
        const QImage shown = shownPicture(o, false);
        const QRect target = scaled(o.layoutRect(), scale).translated(-whole.topLeft());
        if (shown.size() == target.size())
            painter.drawImage(target.topLeft(), shown);
        else
            painter.drawImage(target, shown);
    }
    painter.end();
    return pictureMade(screen);
}

}  // namespace

bool offered(int timeoutMs)
{
    Compositor compositor(timeoutMs);
    return compositor.display && compositor.readGlobals() && compositor.manager && compositor.shm;
}

namespace {

// Reads the outputs that pass keep(), then their pictures; none kept is
// the failure the caller names.
template <typename Keep>
Shot capture(Compositor& compositor, bool withPointer, Keep keep, const QString& noneKept)
{
    if (!compositor.display)
        return std::nullopt;
    if (!compositor.readGlobals())
        return failed(compositor.failure());
    if (!compositor.manager || !compositor.shm)
        return std::nullopt;
    compositor.outputs.remove_if([&](const Output& o) { return !keep(o); });
    if (compositor.outputs.empty())
        return failed(noneKept);
    compositor.captureEach(withPointer);
    if (!compositor.waitForFrames())
        return failed(compositor.failure());
    for (const Output& o : compositor.outputs)
        if (o.state == Output::State::Failed)
            return failed(QStringLiteral("コンポジターが画面の取り込みを断りました。やり直してください。"));
    return compose(compositor.outputs);
}

}  // namespace

Shot takeScreen(bool withPointer, int timeoutMs)
{
    Compositor compositor(timeoutMs);
    return capture(
        compositor, withPointer, [](const Output&) { return true; },
        QStringLiteral("コンポジターに画面 (出力) が一つもないため、取り込めません。"));
}

Shot takeOutput(const QString& name, bool withPointer, int timeoutMs)
{
    Compositor compositor(timeoutMs);
    return capture(
        compositor, withPointer, [&](const Output& o) { return o.name == name; },
        QStringLiteral("出力 %1 がなくなったため、取り込めません。").arg(name));
}

std::optional<QList<OutputPlace>> readOutputs(int timeoutMs)
{
    Compositor compositor(timeoutMs);
    if (!compositor.display || !compositor.readGlobals() || compositor.outputs.empty())
        return std::nullopt;
    const qreal scale = layoutScale(compositor.outputs);
    const QRect layout = unitedLayout(compositor.outputs);
    const QPoint origin = scaled(layout, scale).topLeft();
    QList<OutputPlace> places;
    for (const Output& o : compositor.outputs)
        places << OutputPlace{
            o.name, o.layoutRect(), scaled(o.layoutRect(), scale).translated(-origin), o.realScale()};
    return places;
}

}  // namespace WlrScreencopy
