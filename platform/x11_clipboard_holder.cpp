// The clipboard holder on X11: a selection owner of its own, on its own
// connection, with no window on screen. It serves TARGETS, TIMESTAMP and the
// picture's image types, large ones in INCR chunks, and ends once another
// program owns the clipboard (or the display goes). Any client may ask it
// anything, so what it spends is bounded whatever they ask: each type is
// made once, off the event loop, and shared; answers in progress are few
// per client and in all; a request it cannot serve is refused.

#include "clipboard_holder.h"
#include "clipboard_picture.h"
#include "xcb_support.h"

#include "runtime/self_start.h"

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
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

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
// Answers in INCR steps or waiting for their type to be made, per client
// and in all. A real paste needs one or two at a time; each shares the one
// copy of its type's data, so the holder's memory does not grow with them.
constexpr size_t kTransfersPerClient = 8;
constexpr size_t kTransfers = 64;
// Events handled before stalled transfers and finished types are looked
// at again, so that a flood of requests cannot put those off.
constexpr int kEventsPerPass = 256;
// XPM's colour table grows with the picture's colours: a full-HD picture
// of random pixels costs Qt's writer 8 s and 130 MB for a 45 MB answer.
// Beyond this many colours (about a second for such a picture) it is refused.
constexpr int kXpmColours = 65536;

const QString kPng = "image/png";
const QString kQtImage = "application/x-qt-image";
const QString kXpm = "image/xpm";

using Clock = std::chrono::steady_clock;

bool hasMoreColours(const QImage& picture, int limit)
{
    std::unordered_set<QRgb> colours;
    colours.reserve(size_t(limit) + 1);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (colours.insert(picture.pixel(x, y)).second && colours.size() > size_t(limit))
                return true;
    return false;
}

// Makes the picture's other types from the PNG on a thread of its own, one
// at a time in the order asked (XPM last), so that however long one takes,
// the event loop goes on answering everyone else.
class Encoder {
public:
    explicit Encoder(const QByteArray& png) : png_(png), notifier_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) { }
    ~Encoder()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        close(notifier_);
    }

    // Readable once a type is made.
    int notifier() const { return notifier_; }

    void request(const QString& type)
    {
        {
            std::lock_guard lock(mutex_);
            // XPM, the costly one, goes last: a paste of a common type is not
            // kept waiting behind it.
            queue_.insert(type == kXpm ? queue_.end() : std::find(queue_.begin(), queue_.end(), kXpm), type);
        }
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                // No thread to make it on: refused like a type Qt cannot write.
                std::lock_guard lock(mutex_);
                for (const QString& waiting : queue_)
                    made_.push_back({waiting, QByteArray(), false});
                queue_.clear();
                notify();
                return;
            }
        }
        wake_.notify_one();
    }

    // A type made: its data, empty when it could not be made; for want of
    // memory or a thread, which may pass, that is not lasting.
    struct Made {
        QString type;
        QByteArray data;
        bool lasting = true;
    };

    // The types made since the last call.
    std::vector<Made> takeMade()
    {
        uint64_t count;
        while (read(notifier_, &count, sizeof count) > 0) { }
        std::lock_guard lock(mutex_);
        return std::exchange(made_, {});
    }

    bool busy()
    {
        std::lock_guard lock(mutex_);
        return working_ || !queue_.empty();
    }

private:
    void work()
    {
        QImage picture;  // decoded while types are wanted, dropped after
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            const QString type = queue_.front();
            queue_.pop_front();
            working_ = true;
            lock.unlock();
            std::optional<QByteArray> data = make(picture, type);
            lock.lock();
            working_ = false;
            try {
                made_.push_back({type, data.value_or(QByteArray()), data.has_value()});
            } catch (const std::bad_alloc&) {
                // Nobody will be told: the requests for it wait for the stall limit.
            }
            if (queue_.empty())
                picture = QImage();
            notify();
        }
    }

    // The type's data (empty when it cannot be made), or nothing for want
    // of memory.
    std::optional<QByteArray> make(QImage& picture, const QString& type) const
    {
        try {
            if (picture.isNull())
                picture = QImage::fromData(png_, "PNG");
            // Our own PNG fails to decode only for want of memory.
            if (picture.isNull())
                return std::nullopt;
            if (type == kXpm && hasMoreColours(picture, kXpmColours))
                return QByteArray();
            return ClipboardFormats::encode(picture, type);
        } catch (const std::bad_alloc&) {
            picture = QImage();
            return std::nullopt;
        }
    }

    void notify()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(notifier_, &one, sizeof one);
    }

    const QByteArray png_;
    const int notifier_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QString> queue_;
    std::vector<Made> made_;
    bool working_ = false, stopping_ = false;
    std::thread thread_;
};

// One answer sent in INCR chunks, or waiting for its type to be made.
struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    xcb_timestamp_t time;  // of the request, for its answer
    QString typeName;
    bool waiting = false;  // for the encoder
    QByteArray data;
    size_t sent = 0;
    bool stepped = false;  // the requestor has taken a chunk
    Clock::time_point lastStep = Clock::now();
};

class Holder {
public:
    Holder(xcb_connection_t* conn, const QByteArray& png) : conn_(conn), png_(png), encoder_(png)
    {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        screen_ = xcb_setup_roots_iterator(setup).data;
        clientMask_ = ~setup->resource_id_mask;
        const QStringList types = ClipboardFormats::imageTypes();
        std::vector<xcb_intern_atom_cookie_t> cookies;
        const QStringList fixed = {"CLIPBOARD", "TARGETS", "TIMESTAMP", "INCR", "_KAVRI_TIME"};
        for (const QString& name : fixed + types)
            cookies.push_back(xcb_intern_atom(conn_, 0, uint16_t(name.size()), name.toLatin1().constData()));
        std::vector<xcb_atom_t> atoms;
        for (auto cookie : cookies) {
            auto r = xcbReply(xcb_intern_atom_reply(conn_, cookie, nullptr));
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
        auto current = xcbReply(
            xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
        const bool available = current && (current->owner == owner || current->owner == XCB_NONE);
        if (available)
            xcb_set_selection_owner(conn_, window_, clipboard_, ownedSince_);
        xcb_ungrab_server(conn_);
        auto now = xcbReply(
            xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr));
        return available && now && now->owner == window_;
    }

    // Serves requests until the clipboard is someone else's and the pastes
    // in progress are done.
    void serve()
    {
        std::optional<Clock::time_point> lostAt;
        while (!xcb_connection_has_error(conn_)) {
            int handled = 0;
            for (; handled < kEventsPerPass; ++handled) {
                xcb_generic_event_t* event = xcb_poll_for_event(conn_);
                if (!event)
                    break;
                handle(event, lostAt);
                free(event);
            }
            takeMade();
            dropStalled();
            if (lostAt && (transfers_.empty() || Clock::now() - *lostAt > kFinishTransfers))
                return;
            xcb_flush(conn_);
            pollfd fds[] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {encoder_.notifier(), POLLIN, 0}};
            poll(fds, 2, handled == kEventsPerPass ? 0 : 1000);
        }
    }

    // Whether a type is still being made.
    bool encoding() { return encoder_.busy(); }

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
        Transfer t{request.requestor, request.property != XCB_NONE ? request.property : request.target,
            request.target, request.time, QString()};
        const bool ours = request.selection == clipboard_ &&
            (request.time == XCB_CURRENT_TIME || request.time >= ownedSince_);
        std::optional<bool> served = false;
        if (ours) {
            // Out of memory, a request is refused like any other that
            // cannot be served; the holder goes on.
            try {
                served = serve(t);
            } catch (const std::bad_alloc&) {
                served = false;
            }
        }
        // Waiting for its type: answered once that is made.
        if (served)
            notify(t, *served);
    }

    // Whether the request is served (false: refused), or nothing when its
    // answer waits for the encoder.
    std::optional<bool> serve(Transfer& t)
    {
        if (t.type == targets_) {
            std::vector<xcb_atom_t> offered = {targets_, timestamp_};
            for (const auto& type : imageTypes_)
                offered.push_back(type.atom);
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t.requestor, t.property, XCB_ATOM_ATOM, 32,
                uint32_t(offered.size()), offered.data());
            return true;
        }
        if (t.type == timestamp_) {
            xcb_change_property(
                conn_, XCB_PROP_MODE_REPLACE, t.requestor, t.property, XCB_ATOM_INTEGER, 32, 1, &ownedSince_);
            return true;
        }
        const auto type = std::find_if(imageTypes_.begin(), imageTypes_.end(),
            [&](const ImageType& known) { return known.atom == t.type; });
        if (type == imageTypes_.end())
            return false;
        t.typeName = type->name;
        // PNG is served as it came; each other type is made from it once,
        // when first asked for, and kept for every later request.
        if (t.typeName == kPng || t.typeName == kQtImage)
            t.data = png_;
        else if (const auto done = kept_.find(t.typeName); done != kept_.end())
            t.data = done->second;
        else {
            if (!makeRoom(t))
                return false;
            t.waiting = true;
            if (!making_.contains(t.typeName)) {
                encoder_.request(t.typeName);
                making_.insert(t.typeName);
            }
            transfers_.push_back(std::move(t));
            return std::nullopt;
        }
        return send(t);
    }

    bool send(Transfer& t)
    {
        if (t.data.isEmpty())
            return false;
        if (size_t(t.data.size()) <= kChunk) {
            writeWhole(t);
            return true;
        }
        if (!makeRoom(t))
            return false;
        startSteps(t);
        transfers_.push_back(t);
        return true;
    }

    void writeWhole(const Transfer& t)
    {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8,
            uint32_t(t.data.size()), t.data.constData());
    }

    void startSteps(Transfer& t)
    {
        // The requestor deletes the INCR property to ask for each chunk.
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(conn_, t.requestor, XCB_CW_EVENT_MASK, &events);
        const uint32_t size = uint32_t(t.data.size());
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t.requestor, t.property, incr_, 32, 1, &size);
        t.waiting = false;
        t.lastStep = Clock::now();
    }

    void notify(const Transfer& t, bool served)
    {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = t.time;
        notify.requestor = t.requestor;
        notify.selection = clipboard_;
        notify.target = t.type;
        notify.property = served ? t.property : XCB_NONE;
        xcb_send_event(
            conn_, 0, t.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    }

    // Room for one more transfer: one on the same property is replaced (its
    // requestor has started over); a client at its limit loses its least
    // active one; when all are taken, the least active of those whose
    // requestor never took a chunk makes way. False when there is none.
    bool makeRoom(const Transfer& t)
    {
        const xcb_window_t client = t.requestor & clientMask_;
        size_t ofClient = 0;
        for (auto other = transfers_.begin(); other != transfers_.end();) {
            if (other->requestor == t.requestor && other->property == t.property)
                other = forget(other);
            else
                ofClient += (other++->requestor & clientMask_) == client;
        }
        auto leastActive = [&](auto eligible) {
            auto found = transfers_.end();
            for (auto other = transfers_.begin(); other != transfers_.end(); ++other)
                if (eligible(*other) && (found == transfers_.end() || other->lastStep < found->lastStep))
                    found = other;
            return found;
        };
        auto victim = transfers_.end();
        if (ofClient >= kTransfersPerClient)
            victim =
                leastActive([&](const Transfer& other) { return (other.requestor & clientMask_) == client; });
        else if (transfers_.size() >= kTransfers)
            victim = leastActive([](const Transfer& other) { return !other.stepped; });
        else
            return true;
        if (victim == transfers_.end())
            return false;
        forget(victim);
        return true;
    }

    // Ends a transfer; one still waiting for its type is refused.
    std::list<Transfer>::iterator forget(std::list<Transfer>::iterator t)
    {
        if (t->waiting)
            notify(*t, false);
        const xcb_window_t requestor = t->requestor;
        auto next = transfers_.erase(t);
        if (std::none_of(transfers_.begin(), transfers_.end(),
                [&](const Transfer& other) { return other.requestor == requestor && !other.waiting; })) {
            const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &none);
        }
        return next;
    }

    // Answers the requests that waited for the types made since.
    void takeMade()
    {
        try {
            for (const Encoder::Made& made : encoder_.takeMade()) {
                if (made.lasting)
                    kept_[made.type] = made.data;
                making_.erase(made.type);
                for (auto t = transfers_.begin(); t != transfers_.end();)
                    t = t->waiting && t->typeName == made.type ? answerMade(t, made.data) : std::next(t);
            }
        } catch (const std::bad_alloc&) {
            // Those still waiting are refused when they stall.
        }
    }

    std::list<Transfer>::iterator answerMade(std::list<Transfer>::iterator t, const QByteArray& data)
    {
        if (data.isEmpty())
            return forget(t);
        t->data = data;
        if (size_t(data.size()) > kChunk) {
            startSteps(*t);
            notify(*t, true);
            return std::next(t);
        }
        writeWhole(*t);
        notify(*t, true);
        t->waiting = false;
        return forget(t);
    }

    void step(const xcb_property_notify_event_t& notify)
    {
        if (notify.state != XCB_PROPERTY_DELETE)
            return;
        for (auto t = transfers_.begin(); t != transfers_.end(); ++t) {
            if (t->waiting || t->requestor != notify.window || t->property != notify.atom)
                continue;
            const size_t length = std::min(kChunk, size_t(t->data.size()) - t->sent);
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t->requestor, t->property, t->type, 8,
                uint32_t(length), t->data.constData() + t->sent);
            t->sent += length;
            t->stepped = true;
            t->lastStep = Clock::now();
            // The closing empty chunk is written.
            if (length == 0)
                forget(t);
            return;
        }
    }

    void dropStalled()
    {
        const Clock::time_point now = Clock::now();
        for (auto t = transfers_.begin(); t != transfers_.end();)
            t = now - t->lastStep > kStalledTransfer ? forget(t) : std::next(t);
    }

    struct ImageType {
        xcb_atom_t atom;
        QString name;
    };

    xcb_connection_t* conn_;
    const QByteArray png_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    // The bits of a resource's id that name the client that made it.
    uint32_t clientMask_ = 0;
    xcb_atom_t clipboard_ = XCB_NONE, targets_ = XCB_NONE, timestamp_ = XCB_NONE, incr_ = XCB_NONE,
               timeProperty_ = XCB_NONE;
    std::vector<ImageType> imageTypes_;
    xcb_timestamp_t ownedSince_ = XCB_CURRENT_TIME;
    std::list<Transfer> transfers_;
    Encoder encoder_;
    std::map<QString, QByteArray> kept_;  // each type once made; empty: cannot be made
    std::set<QString> making_;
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
    // A type still being made is wanted by nobody now: no waiting for it.
    if (holder.encoding())
        std::_Exit(0);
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
    char ownerText[16];
    std::snprintf(ownerText, sizeof ownerText, "%x", owner);
    // Ourselves again, its standard streams on /dev/null.
    const pid_t pid = Runtime::startOurselvesAgain({kMode, ownerText}, {}, {fd, kPictureFd});
    close(fd);
    return pid;
}

}  // namespace ClipboardHolder
