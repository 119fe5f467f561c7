#pragma once
// Waiting for the window system while Qt keeps answering it: the events
// other than the user's input are handled between looks.

#include <functional>

// Looks whether done() holds, then handles events and pauses stepMs, until
// it holds or timeoutMs have passed; whether it held.
bool processEventsUntil(const std::function<bool()>& done, int timeoutMs, int stepMs = 2);

// Handles events for about the given time, at least once.
void processEventsFor(int milliseconds, int stepMs = 5);
