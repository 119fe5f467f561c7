// overlay_timer SECONDS REPORT COMMAND [ARG...]
// Runs COMMAND in a process group of its own and times from the spawn to
// the moment a window created since then, covering the whole screen, is
// mapped on the root (its own window, or the window manager's frame around
// it), as the MapNotify or ConfigureNotify arrives. Then abandons the run
// as a user would, with Escape (xdotool, every 200 ms), and if the command
// is still running after 3 s, ends its group with SIGTERM, then SIGKILL.
// Writes "microseconds ending" to REPORT, ending being escape, term or
// kill. Exits 0 when timed, 124 when no such window came within SECONDS,
// 1 when the command ended before showing one, 2 on a usage or X error.
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

long long nowMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
};

// The root's children made since the command started, by window.
class RootWatch {
public:
    explicit RootWatch(xcb_screen_t* s) : screen(s) { }

    // True when the event leaves a new, mapped, screen-covering window.
    bool take(xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
            if (e->parent == screen->root)
                windows[e->window] = Placed{e->x, e->y, e->width, e->height, false};
            return false;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
            if (e->event != screen->root)
                return false;
            return place(e->window, e->x, e->y, e->width, e->height);
        }
        case XCB_MAP_NOTIFY: {
            auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
            auto found = windows.find(e->window);
            if (e->event != screen->root || found == windows.end())
                return false;
            found->second.mapped = true;
            return coversScreen(found->second);
        }
        case XCB_UNMAP_NOTIFY: {
            auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
            if (auto found = windows.find(e->window); found != windows.end())
                found->second.mapped = false;
            return false;
        }
        case XCB_REPARENT_NOTIFY: {
            // A window manager takes a client's window into its frame; the
            // frame, itself a new child of the root, is what gets mapped.
            auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
            if (e->parent != screen->root)
                windows.erase(e->window);
            return false;
        }
        case XCB_DESTROY_NOTIFY:
            windows.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
            return false;
        default: return false;
        }
    }

private:
    bool place(xcb_window_t window, int x, int y, int width, int height)
    {
        auto found = windows.find(window);
        if (found == windows.end())
            return false;
        Placed& p = found->second;
        p.x = x, p.y = y, p.width = width, p.height = height;
        return p.mapped && coversScreen(p);
    }

    bool coversScreen(const Placed& p) const
    {
        return p.x <= 0 && p.y <= 0 && p.x + p.width >= screen->width_in_pixels &&
            p.y + p.height >= screen->height_in_pixels;
    }

    xcb_screen_t* screen;
    std::map<xcb_window_t, Placed> windows;
};

// The command's status once it has ended, or -1 while it runs.
int reapedWithin(pid_t child, int milliseconds)
{
    const long long until = nowMicroseconds() + milliseconds * 1000LL;
    do {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return status;
        usleep(2000);
    } while (nowMicroseconds() < until);
    return -1;
}

void pressEscape()
{
    const char* argv[] = {"xdotool", "key", "Escape", nullptr};
    pid_t xdotool = 0;
    if (posix_spawnp(&xdotool, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return;
    if (reapedWithin(xdotool, 2000) < 0) {
        kill(xdotool, SIGKILL);
        waitpid(xdotool, nullptr, 0);
    }
}

// Ends the run: Escape first, then signals to the whole group. Whatever
// the command left in its group goes too.
const char* endRun(pid_t child)
{
    const char* ending = "escape";
    int status = -1;
    for (int tries = 0; tries < 15 && status < 0; ++tries) {
        pressEscape();
        status = reapedWithin(child, 200);
    }
    if (status < 0) {
        ending = "term";
        kill(-child, SIGTERM);
        status = reapedWithin(child, 2000);
    }
    if (status < 0) {
        ending = "kill";
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    kill(-child, SIGKILL);
    return ending;
}

// Waits for the overlay until the deadline: its time from start, or -1
// when the command ended first (its status in *ended), or -2 at the deadline.
long long waitForOverlay(
    xcb_connection_t* c, RootWatch& watch, pid_t child, long long start, long long deadline, int* ended)
{
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (nowMicroseconds() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const bool shown = watch.take(event);
            std::free(event);
            if (shown)
                return nowMicroseconds() - start;
        }
        if (xcb_connection_has_error(c))
            return -2;
        if (waitpid(child, ended, WNOHANG) == child)
            return -1;
        poll(&fd, 1, 5);
    }
    return -2;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: overlay_timer SECONDS REPORT COMMAND [ARG...]\n");
        return 2;
    }
    const long long seconds = std::strtoll(argv[1], nullptr, 10);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "overlay_timer: cannot open the display\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    // A round trip, so that the server watches before the command starts.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    RootWatch watch(screen);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = 0;
    const long long start = nowMicroseconds();
    if (const int failed = posix_spawnp(&child, argv[3], nullptr, &attributes, argv + 3, environ)) {
        std::fprintf(stderr, "overlay_timer: %s: cannot start (%s)\n", argv[3], std::strerror(failed));
        return 2;
    }
    int status = 0;
    const long long shown = waitForOverlay(c, watch, child, start, start + seconds * 1000000, &status);
    if (shown == -1) {
        std::fprintf(stderr, "overlay_timer: %s ended (status %d) before showing a screen-sized window\n",
            argv[3], WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        kill(-child, SIGKILL);
        return 1;
    }
    const char* ending = endRun(child);
    xcb_disconnect(c);
    if (shown < 0) {
        std::fprintf(
            stderr, "overlay_timer: %s showed no screen-sized window within %llds\n", argv[3], seconds);
        return 124;
    }
    FILE* report = std::fopen(argv[2], "w");
    if (!report || std::fprintf(report, "%lld %s\n", shown, ending) < 0 || std::fclose(report)) {
        std::perror("overlay_timer: report");
        return 2;
    }
    return 0;
}
