// The clipboard holder on X11: a selection owner of its own, on its own
// connection, with no window on screen. It serves TARGETS, TIMESTAMP and the
// picture's image types, large ones in INCR chunks, and ends once another
// program owns the clipboard (or the display goes).

#include "clipboard_holder.h"
#include "clipboard_picture.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ClipboardHolder {

namespace {

const char kMode[] = "--clipboard-holder";
constexpr int kPictureFd = 3;
// Larger answers go in INCR chunks of this size, far below any server's
// request limit, so that no single request holds up the server.
constexpr size_t kChunk = 256 * 1024;
// How long a paste in progress may still run once the clipboard has gone
// to someone else, and how long a silent requestor is waited for.
constexpr auto kFinishTransfers = std::chrono::seconds(5);
constexpr auto kStalledTransfer = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

template <typename T> std::unique_ptr<T, decltype(&std::free)> reply(T* r) { return {r, &std::free}; }

// One answer sent in INCR chunks.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    QByteArray data;
    size_t sent = 0;
    Clock::time_point lastStep = Clock::now();
};

class Holder {
public:
    Holder(xcb_connection_t* conn, const QByteArray& png) : conn_(conn), png_(png)
    {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        const QStringList types = ClipboardFormats::imageTypes();
        std::vector<xcb_intern_atom_cookie_t> cookies;
        const QStringList fixed = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "INCR", "_KAVRI_TIME"};
        for (const QString& name : fixed + types)
            cookies.push_back(xcb_intern_atom(conn_, 0, uint16_t(name.size()), name.toLatin1().constData()));
        std::vector<xcb_atom_t> atoms;
        for (auto cookie : cookies) {
            auto r = reply(xcb_intern_atom_reply(conn_, cookie, nullptr));
            atoms.push_back(r ? r->atom : xcb_atom_t(XCB_ATOM_NONE));
        }
        clipboard_ = atoms[0];
        targets_ = atoms[1];
        timestamp_ = atoms[2];
        incr_ = atoms[3];
        timeProperty_ = atoms[4];
        for (int i = 0; i < types.size(); ++i)
            imageTypes_.push_back({atoms[size_t(fixed.size() + i)], types[i]});
        window_ = xcb_generate_id(conn_);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn_, 0, window_, screen_->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
            XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    }

    // Takes the clipboard unless someone other than `owner` has it by now.
    bool take(xcb_window_t owner)
    {
        ownedSince_ = serverTime();
        if (ownedSince_ == XCB_CURRENT_TIME)
            return false;
        // Checking and taking in one step: nobody can copy in between.
        xcb_grab_server(conn_);
        auto current =
            reply(xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
        const bool available = current && (current->owner == owner || current->owner == XCB_NONE);
        if (available)
            xcb_set_selection_owner(conn_, window_, clipboard_, ownedSince_);
        xcb_ungrab_server(conn_);
        auto now =
            reply(xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
        return available && now && now->owner == window_;
    }

    // Serves requests until the clipboard is someone else's and the pastes
    // in progress are done.
    void serve()
    {
        std::optional<Clock::time_point> lostAt;
        while (!xcb_connection_has_error(conn_)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
                handle(event, lostAt);
                free(event);
            }
            dropStalled();
            if (lostAt && (transfers_.empty() || Clock::now() - *lostAt > kFinishTransfers))
                return;
            xcb_flush(conn_);
            pollfd fd{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&fd, 1, 1000);
        }
    }

private:
    // The server's time now: a zero-length change of our own property
    // comes back stamped.
    xcb_timestamp_t serverTime()
    {
        xcb_change_property(
            conn_, XCB_PROP_MODE_APPEND, window_, timeProperty_, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(conn_);
        while (xcb_generic_event_t* event = xcb_wait_for_event(conn_)) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            const bool stamped = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                notify->window == window_ && notify->atom == timeProperty_;
            const xcb_timestamp_t time = notify->time;
            free(event);
            if (stamped)
                return time;
        }
        return XCB_CURRENT_TIME;
    }

    void handle(xcb_generic_event_t* event, std::optional<Clock::time_point>& lostAt)
    {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: answer(*reinterpret_cast<xcb_selection_request_event_t*>(event)); break;
        case XCB_SELECTION_CLEAR:
            if (reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection == clipboard_ && !lostAt)
                lostAt = Clock::now();
            break;
        case XCB_PROPERTY_NOTIFY: step(*reinterpret_cast<xcb_property_notify_event_t*>(event)); break;
        }
    }

    void answer(const xcb_selection_request_event_t& request)
    {
        // Clients from before ICCCM name no property: the target stands in.
        const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        const bool ours = request.selection == clipboard_ &&
            (request.time == XCB_CURRENT_TIME || request.time >= ownedSince_);
        bool served = false;
        if (ours && request.target == targets_) {
            std::vector<xcb_atom_t> offered = {targets_, timestamp_};
            for (const auto& type : imageTypes_)
                offered.push_back(type.atom);
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                uint32_t(offered.size()), offered.data());
            served = true;
        } else if (ours && request.target == timestamp_) {
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER,
                32, 1, &ownedSince_);
            served = true;
        } else if (ours) {
            for (const auto& type : imageTypes_)
                if (type.atom == request.target)
                    served = send(request.requestor, property, type.atom, data(type.name));
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = served ? property : XCB_NONE;
        xcb_send_event(
            conn_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    }

    // PNG is served as it came; other types are made from it on demand
    // and dropped after, so that the holder keeps only the PNG.
    QByteArray data(const QString& mimeType)
    {
        if (mimeType == "image/png" || mimeType == "application/x-qt-image")
            return png_;
        return ClipboardFormats::encode(QImage::fromData(png_, "PNG"), mimeType);
    }

    bool send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const QByteArray& data)
    {
        if (data.isEmpty())
            return false;
        if (size_t(data.size()) <= kChunk) {
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                uint32_t(data.size()), data.constData());
            return true;
        }
        // The requestor deletes the INCR property to ask for each chunk.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t size = uint32_t(data.size());
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
        transfers_.push_back({requestor, property, type, data});
        return true;
    }

    void step(const xcb_property_notify_event_t& notify)
    {
        if (notify.state != XCB_PROPERTY_DELETE)
            return;
        for (auto t = transfers_.begin(); t != transfers_.end(); ++t) {
            if (t->requestor != notify.window || t->property != notify.atom)
                continue;
            const size_t length = std::min(kChunk, size_t(t->data.size()) - t->sent);
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8,
                uint32_t(length), t->data.constData() + t->sent);
            t->sent += length;
            t->lastStep = Clock::now();
            if (length == 0) {
                // The closing empty chunk is written.
                const xcb_window_t requestor = t->requestor;
                transfers_.erase(t);
                if (std::none_of(transfers_.begin(), transfers_.end(),
                        [&](const Transfer& other) { return other.requestor == requestor; })) {
                    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
                    xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &none);
                }
            }
            return;
        }
    }

    void dropStalled()
    {
        transfers_.remove_if([](const Transfer& t) { return Clock::now() - t.lastStep > kStalledTransfer; });
    }

    struct ImageType {
        xcb_atom_t atom;
        QString name;
    };

    xcb_connection_t* conn_;
    const QByteArray png_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE, incr_ = XCB_NONE,
               timeProperty_ = XCB_NONE;
    std::vector<ImageType> imageTypes_;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
    std::list<Transfer> transfers_;
};

}  // namespace

bool wanted(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], kMode) == 0; }

int run(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    char* end = nullptr;
    const unsigned long owner = std::strtoul(argv[2], &end, 16);
    struct stat info { };
    if (!end || *end || fstat(kPictureFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0)
        return 1;
    // The memory file is the one copy of the PNG the holder keeps.
    void* mapped = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, kPictureFd, 0);
    close(kPictureFd);
    if (mapped == MAP_FAILED)
        return 1;
    const QByteArray png = QByteArray::fromRawData(static_cast<const char*>(mapped), qsizetype(info.st_size));
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn))
        return 1;
    Holder holder(conn, png);
    if (!holder.take(xcb_window_t(owner)))
        return 1;
    holder.serve();
    xcb_disconnect(conn);
    return 0;
}

pid_t start(const QByteArray& png, uint32_t owner)
{
    int fd = memfd_create("kavri-clipboard", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    // Written in full before the holder starts: once it runs, nothing of
    // the picture depends on us any more.
    for (qsizetype done = 0; done < png.size();) {
        const ssize_t n = write(fd, png.constData() + done, size_t(png.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += n;
    }
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    if (fd == kPictureFd) {
        // dup2 onto itself would keep close-on-exec.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kPictureFd + 1);
        close(fd);
        if (moved < 0)
            return -1;
        fd = moved;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&files, fd, kPictureFd);
    posix_spawn_file_actions_addclosefrom_np(&files, kPictureFd + 1);
    // Its own session: no controlling terminal, no hang-up when ours closes.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigfillset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &mask);
    char ownerText[16];
    std::snprintf(ownerText, sizeof ownerText, "%x", owner);
    char program[] = "Kavri";
    char mode[sizeof kMode];
    std::memcpy(mode, kMode, sizeof kMode);
    char* arguments[] = {program, mode, ownerText, nullptr};
    pid_t pid = -1;
    // Ourselves again, whatever the path we were started by.
    if (posix_spawn(&pid, "/proc/self/exe", &files, &attributes, arguments, environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    close(fd);
    return pid;
}

}  // namespace ClipboardHolder
