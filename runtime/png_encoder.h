#pragma once
// PNG for screen pictures, fast: opaque 8-bit RGB rows with the Sub filter,
// deflated at the fastest zlib level by several threads at once, each
// compressing a band of rows into IDAT chunks of its own. Screen captures
// are large and are encoded for every paste or save, so speed beats the
// last few percent of size here.

#include <QByteArray>
#include <QImage>

namespace Runtime {

// The PNG file's bytes, or empty when the picture is null or no memory is
// left. A picture with transparency goes through Qt's writer instead.
QByteArray EncodePng(const QImage& picture);

}  // namespace Runtime
