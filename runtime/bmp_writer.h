#pragma once
// 24-bit BMP files with a 40-byte header, bottom row first: the layout the
// converter reads.

#include <QImage>

class QFileDevice;

namespace Runtime {

// Writes a 32-bit RGB picture (QImage::Format_RGB32) of at least one pixel
// to the file; false when a write fails. The rows are turned into three bytes a pixel on
// helper threads, a few bands ahead of the caller's thread, which writes
// them in order: the conversion overlaps the writing, and memory stays a
// few bands whatever the picture's size.
bool WriteBmp(QFileDevice& file, const QImage& picture);

// The same file made in place as the picture's rows arrive, top row first
// (the file's last): StartBmp writes the headers and gives the file its
// whole size, StoreBmpRows puts rows [from, to) where they belong (made in
// `scratch`, kept from call to call), so a reader told how far the rows
// have come can take them meanwhile. False when the file does not take
// them.
bool StartBmp(int fd, const QImage& picture);
bool StoreBmpRows(int fd, const QImage& picture, int from, int to, QByteArray& scratch);

}  // namespace Runtime
