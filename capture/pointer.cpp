#include "capture.h"

namespace Module2 {

void CaptureWithPointer(const Rect& windowRect)
{
    CaptureArea(winsys().desktopWindow(), windowRect);
}

}  // namespace Module2
