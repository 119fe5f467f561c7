#pragma once
// Twips, the unit of stored window placement and form layouts: 15 to a
// pixel at 96 dpi.

#include <QRect>

constexpr int kTwipsPerPixel = 15;
inline QRect twipsToPixels(int left, int top, int width, int height)
{
    return QRect(
        left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel);
}
