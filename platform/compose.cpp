// Composing the parts for a session under Qt's platform: either back end
// may serve each part.
#include "platform.h"

#include "wayland_platform.h"
#include "x11_platform.h"

#include <QCursor>
#include <QGuiApplication>

namespace {

// Another window system's windows, with the pointer known only while it
// is over one of them; mouse events are placed from the windows' places.
class PointerOverOurWindows final : public WindowSystem {
public:
    explicit PointerOverOurWindows(WindowSystem& windows) : windows_(windows) { }

    QRect windowRect(QWindow* window) override { return windows_.windowRect(window); }
    QPoint pointerPos() override { return windows_.pointerPos(); }
    bool pointerKnown() override { return QGuiApplication::topLevelAt(QCursor::pos()) != nullptr; }
    void setPointerVisible(bool visible) override { windows_.setPointerVisible(visible); }
    bool movePointer(QPoint device) override { return windows_.movePointer(device); }
    bool showOverScreen(QWidget& window) override { return windows_.showOverScreen(window); }
    bool placesWindows() const override { return windows_.placesWindows(); }
    QList<ScreenPart> screenParts(QSize picture) override { return windows_.screenParts(picture); }

private:
    WindowSystem& windows_;
};

Runtime::Failure unavailable()
{
    return {Runtime::errPermissionDenied,
        QString("Kavri cannot read the screen of a \"%1\" session.").arg(QGuiApplication::platformName())};
}

}  // namespace

Runtime::Result<std::unique_ptr<Platform>> Platform::compose()
{
    const std::optional<Composition> chosen =
        chooseComposition(QGuiApplication::platformName(), isWaylandSession());
    if (!chosen)
        return unavailable();
    std::unique_ptr<Backend> x11 = chosen->screen == BackendKind::X11 || chosen->windows == BackendKind::X11
        ? makeX11Backend()
        : nullptr;
    std::unique_ptr<Backend> wayland =
        chosen->screen == BackendKind::Wayland || chosen->windows == BackendKind::Wayland
        ? makeWaylandBackend()
        : nullptr;
    auto backend = [&](BackendKind kind) { return kind == BackendKind::X11 ? x11.get() : wayland.get(); };
    Backend* reader = backend(chosen->screen);
    Backend* windowing = backend(chosen->windows);
    if (!reader || !windowing)
        return unavailable();
    std::unique_ptr<WindowSystem> wrapped;
    if (chosen->pointerKnownOnlyOverOurWindows)
        wrapped = std::make_unique<PointerOverOurWindows>(windowing->windows());
    const PlatformParts parts{reader->screen(), wrapped ? *wrapped : windowing->windows(),
        windowing->clipboard(), windowing->waiting()};
    std::vector<std::unique_ptr<Backend>> backends;
    for (auto* owned : {&x11, &wayland})
        if (*owned)
            backends.push_back(std::move(*owned));
    return std::make_unique<Platform>(std::move(backends), std::move(wrapped), parts);
}
