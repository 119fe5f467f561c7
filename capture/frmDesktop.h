#pragma once
// The borderless overlay that covers the screen with a frozen picture for
// the rectangle selection; it also carries the delay timer and the arrow.

#include "app/runtime.h"

#include <QWidget>

class frmDesktop : public QWidget {
public:
    // First use loads the overlay (hidden) and runs its Form_Load.
    static frmDesktop& Get();
    static bool Loaded();
    // Closes the overlay; its next use creates it again.
    static void Unload();

    void Form_Load();
    void Timer1_Timer();

    // The delay timer: one for the whole run, so its interval outlives
    // the overlay being closed and created again.
    Runtime::DelayTimer& Timer1;

private:
    frmDesktop();
};
