#include "notification.h"

#include "runtime/self_start.h"

#include <QDataStream>
#include <QFileInfo>
#include <QIODevice>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Notification {

namespace {

constexpr int kThumbnailSide = 128;
// Its two calls wait 3 s each at most.
constexpr int kWaitForSenderMs = 8000;

QString sizeText(const QImage& picture)
{
    return QString("%1 x %2 ピクセル").arg(picture.width()).arg(picture.height());
}

bool writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The sender's one line, or nothing when it ended or stayed silent too long.
std::optional<QByteArray> lineFrom(int fd)
{
    QByteArray line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kWaitForSenderMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
}

// Ourselves as the sender, its own session's leader: it may outlive us
// and our terminal. Its standard input and output are the pipes given.
pid_t startSender(int input, int output)
{
    return Runtime::startOurselvesAgain({kSenderMode}, {input, output, -1});
}

}  // namespace

Notice noticeFor(const CommandLine::Outcome& o)
{
    Notice n;
    if (o.status != CommandLine::kSuccess) {
        n.summary = "画面をキャプチャできませんでした";
        n.body = o.failure;
        return n;
    }
    const QString size = sizeText(o.picture);
    if (!o.file.isEmpty()) {
        n.summary = QFileInfo(o.file).fileName() + " に保存しました";
        n.body = size + "\n" + QFileInfo(o.file).absolutePath();
        if (o.onClipboard)
            n.body += "\nクリップボードにも転送しました";
        n.file = o.file;
    } else if (o.toStandardOutput) {
        n.summary = "標準出力に書き出しました";
        n.body = size;
        if (o.onClipboard)
            n.body += "\nクリップボードにも転送しました";
    } else {
        n.summary = "クリップボードに転送しました";
        n.body = size;
    }
    if (!o.picture.isNull())
        n.thumbnail = o.picture.width() <= kThumbnailSide && o.picture.height() <= kThumbnailSide
            ? o.picture
            : o.picture.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return n;
}

QByteArray serialized(const Notice& n)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(1) << n.summary << n.body << n.file << n.thumbnail;
    return bytes;
}

std::optional<Notice> deserialized(const QByteArray& bytes)
{
    QDataStream in(bytes);
    quint32 version = 0;
    Notice n;
    in >> version >> n.summary >> n.body >> n.file >> n.thumbnail;
    if (in.status() != QDataStream::Ok || version != 1)
        return std::nullopt;
    return n;
}

CommandLine::Notifier notifier()
{
    return [](const CommandLine::Outcome& outcome) { return notify(noticeFor(outcome)); };
}

bool senderWanted(int argc, char** argv) { return argc == 2 && std::strcmp(argv[1], kSenderMode) == 0; }

Runtime::Status notify(const Notice& notice)
{
    const auto notShown = [](const QString& why) { return Runtime::Failure{0, why}; };
    int toSender[2], fromSender[2];
    if (::pipe2(toSender, O_CLOEXEC) != 0)
        return notShown(QString("no pipe to the sender (%1)").arg(strerror(errno)));
    if (::pipe2(fromSender, O_CLOEXEC) != 0) {
        ::close(toSender[0]);
        ::close(toSender[1]);
        return notShown(QString("no pipe from the sender (%1)").arg(strerror(errno)));
    }
    const pid_t pid = startSender(toSender[0], fromSender[1]);
    ::close(toSender[0]);
    ::close(fromSender[1]);
    // A sender that ends early must not end us by a broken pipe.
    std::signal(SIGPIPE, SIG_IGN);
    const bool handed = pid > 0 && writeAll(toSender[1], serialized(notice));
    ::close(toSender[1]);
    const std::optional<QByteArray> word = handed ? lineFrom(fromSender[0]) : std::nullopt;
    ::close(fromSender[0]);
    if (pid <= 0)
        return notShown("the notification's sender did not start");
    // A sender that has shown the notice and waits for a click goes on alone.
    if (!word || !word->isEmpty())
        ::waitpid(pid, nullptr, WNOHANG);
    if (!word)
        return notShown("the notification's sender gave no answer");
    // Its line is empty when it showed the notice, else says why not.
    if (!word->isEmpty())
        return notShown(QString::fromUtf8(*word));
    return Runtime::succeeded();
}

}  // namespace Notification
