#include "private_screen.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

pid_t spawn(const QList<QByteArray>& args, int keepFd = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (keepFd < 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        for (const QByteArray& a : args)
            argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool run(const QString& command) { return std::system(command.toLocal8Bit().constData()) == 0; }

}  // namespace

PrivateScreen::PrivateScreen(QSize size, const QList<QRect>& monitors)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const QByteArray screen = QString("%1x%2x24").arg(size.width()).arg(size.height()).toLatin1();
    children_ << spawn({"Xvfb", "-displayfd", QByteArray::number(fds[1]), "-screen", "0", screen, "-nolisten",
                           "tcp", "-noreset"},
        fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    children_ << spawn({"openbox", "--sm-disable"});
    for (int i = 0; i < 100 && !run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'");
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The first monitor takes the server's one output, so that no monitor
    // spans the whole screen; the others stand on their own.
    started_ = true;
    for (int i = 0; i < monitors.size(); ++i) {
        const QRect m = monitors[i];
        started_ = started_ &&
            run(QString("xrandr --setmonitor M%1 %2/%3x%4/%5+%6+%7 %8 >/dev/null")
                    .arg(i + 1)
                    .arg(m.width())
                    .arg(m.width() / 4)
                    .arg(m.height())
                    .arg(m.height() / 4)
                    .arg(m.x())
                    .arg(m.y())
                    .arg(i == 0 ? "screen" : "none"));
    }
}

PrivateScreen::~PrivateScreen()
{
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
}
