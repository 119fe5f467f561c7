#include "event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

namespace {
void handleEventsAndPause(int stepMs)
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
}
}  // namespace

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs, int stepMs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (done())
            return true;
        if (waited.elapsed() >= timeoutMs)
            return false;
        handleEventsAndPause(stepMs);
    }
}

void processEventsFor(int milliseconds, int stepMs)
{
    QElapsedTimer waited;
    waited.start();
    do
        handleEventsAndPause(stepMs);
    while (waited.elapsed() < milliseconds);
}
