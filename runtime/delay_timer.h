#pragma once
// Interval in milliseconds, 0 to 65535 like the form timer; fires after
// each interval while enabled; an interval of 0 never fires.

#include <QTimer>
#include <functional>

namespace Runtime {

class DelayTimer {
public:
    DelayTimer();
    void setInterval(int ms);
    int Interval() const { return interval_; }
    void setEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    std::function<void()> onTimer;

private:
    void restart();
    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
};

}  // namespace Runtime
