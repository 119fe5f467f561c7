#include "sway_ipc.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SwayIpc {

namespace {

constexpr uint32_t kGetTree = 4;
constexpr int kTimeoutMs = 2000;

bool transfer(int fd, char* data, size_t size, bool sending)
{
    while (size > 0) {
        pollfd p{fd, short(sending ? POLLOUT : POLLIN), 0};
        if (poll(&p, 1, kTimeoutMs) <= 0)
            return false;
        const ssize_t n = sending ? ::send(fd, data, size, MSG_NOSIGNAL) : ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// One request and its answer: "i3-ipc", the payload's length and the
// message type, each in the host's byte order, then the payload.
std::optional<QJsonDocument> ask(uint32_t type)
{
    const QByteArray path = qgetenv("SWAYSOCK");
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<QJsonDocument> answer;
    char header[14];
    std::memcpy(header, "i3-ipc", 6);
    const uint32_t noPayload = 0;
    std::memcpy(header + 6, &noPayload, 4);
    std::memcpy(header + 10, &type, 4);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        transfer(fd, header, sizeof header, true) && transfer(fd, header, sizeof header, false) &&
        std::memcmp(header, "i3-ipc", 6) == 0) {
        uint32_t length = 0;
        std::memcpy(&length, header + 6, 4);
        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        if (length < (64u << 20) && transfer(fd, payload.data(), length, false)) {
            QJsonParseError error{};
            QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
            if (error.error == QJsonParseError::NoError)
                answer = doc;
        }
    }
    ::close(fd);
    return answer;
}

QRect rectOf(const QJsonObject& node)
{
    const QJsonObject r = node.value("rect").toObject();
    return QRect(
        r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(), r.value("height").toInt());
}

// The first node, depth first, that the test accepts.
std::optional<QJsonObject> find(const QJsonObject& node, const std::function<bool(const QJsonObject&)>& test)
{
    if (test(node))
        return node;
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(children).toArray())
            if (auto found = find(child.toObject(), test))
                return found;
    return std::nullopt;
}

bool isWindow(const QJsonObject& node)
{
    const QString type = node.value("type").toString();
    return type == "con" || type == "floating_con";
}

}  // namespace

std::optional<QRect> focusedRect()
{
    const auto tree = ask(kGetTree);
    if (!tree)
        return std::nullopt;
    return focusedRect(tree->object());
}

std::optional<QRect> focusedRect(const QJsonObject& tree)
{
    const auto focused = find(tree, [](const QJsonObject& n) { return n.value("focused").toBool(); });
    if (!focused)
        return std::nullopt;
    if (isWindow(*focused))
        return rectOf(*focused);
    // A workspace or output in focus: no window is active.
    return rectOf(tree);
}

namespace {
// The windows under a node: its floating ones last drawn first, then
// tiled ones, which do not overlap.
void collectShown(const QJsonObject& node, QList<QRect>& floating, QList<QRect>& tiled, bool isFloating)
{
    if (isWindow(node) && node.contains("pid") && node.value("visible").toBool(true)) {
        (isFloating ? floating : tiled) << rectOf(node);
        return;
    }
    if (node.value("type").toString() == "workspace" && !node.value("visible").toBool(true))
        return;
    for (const QJsonValue& child : node.value("nodes").toArray())
        collectShown(child.toObject(), floating, tiled, isFloating);
    const QJsonArray floats = node.value("floating_nodes").toArray();
    for (auto it = floats.end(); it != floats.begin();)
        collectShown((--it)->toObject(), floating, tiled, true);
}
}  // namespace

QList<QRect> shownWindowRects(const QJsonObject& tree)
{
    QList<QRect> floating, tiled;
    collectShown(tree, floating, tiled, false);
    return floating + tiled;
}

std::optional<QList<QRect>> shownWindowRects()
{
    const auto tree = ask(kGetTree);
    if (!tree)
        return std::nullopt;
    return shownWindowRects(tree->object());
}

std::optional<QRect> windowRect(const QString& title)
{
    const auto tree = ask(kGetTree);
    if (!tree)
        return std::nullopt;
    const qint64 pid = qint64(getpid());
    const auto window = find(tree->object(), [&](const QJsonObject& n) {
        return isWindow(n) && n.value("pid").toInteger() == pid && n.value("name").toString() == title;
    });
    if (!window)
        return std::nullopt;
    return rectOf(*window);
}

}  // namespace SwayIpc
