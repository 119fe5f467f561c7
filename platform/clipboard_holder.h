#pragma once
// Kavri started again by itself to keep a picture on the clipboard after the
// program that put it there has ended: the picture comes as PNG in an
// anonymous memory file on descriptor 3, and the holder ends as soon as
// another program takes the clipboard.

#include <QByteArray>
#include <cstdint>
#include <sys/types.h>

namespace ClipboardHolder {

// Whether this run is a holder's (the private first argument).
bool wanted(int argc, char** argv);
// Serves the picture until the clipboard goes to someone else; needs no
// application object.
int run(int argc, char** argv);

// Starts a holder for a PNG, detached from us and our terminal; it takes
// the clipboard only while its owner is still `owner` (or nobody). The
// holder's process id, or -1 when it could not start.
pid_t start(const QByteArray& png, uint32_t owner);

}  // namespace ClipboardHolder
