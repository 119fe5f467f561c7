#include "delay_timer.h"

#include "errors.h"

namespace Runtime {

DelayTimer::DelayTimer()
{
    timer_.setSingleShot(false);
    // A coarse timer may fire up to 5 % early; a delay is never cut short.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (onTimer)
            onTimer();
    });
}

void DelayTimer::setInterval(int ms)
{
    if (ms < 0 || ms > 65535)
        raise(errInvalidPropertyValue);
    interval_ = ms;
    restart();
}

void DelayTimer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    restart();
}

void DelayTimer::restart()
{
    timer_.stop();
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
}

}  // namespace Runtime
