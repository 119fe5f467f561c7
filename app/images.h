#pragma once
// The pictures Kavri draws itself: the program icon and the toolbar images.

#include <QIcon>
#include <QImage>

namespace Images {

// A monitor with a grey dotted screen, at 32 x 32 or 16 x 16.
QImage programImage(int size);
QIcon programIcon();
// Toolbar image 1 to 9, 16 x 16, transparent where light grey.
QImage toolbarImage(int number);
QIcon toolbarIcon(int number);

}  // namespace Images
