#include "frmDesktop.h"

#include <memory>

namespace {
std::unique_ptr<frmDesktop> instance;

Runtime::DelayTimer& delayTimer()
{
    static Runtime::DelayTimer timer;
    return timer;
}
}  // namespace

frmDesktop::frmDesktop() : Timer1(delayTimer())
{
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
}

frmDesktop& frmDesktop::Get()
{
    if (!instance) {
        instance.reset(new frmDesktop);
        instance->Form_Load();
    }
    return *instance;
}

bool frmDesktop::Loaded() { return instance != nullptr; }

void frmDesktop::Unload() { instance.reset(); }

void frmDesktop::Form_Load() {}

void frmDesktop::Timer1_Timer() {}
