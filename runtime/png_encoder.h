#pragma once
// PNG for screen pictures, fast and small: opaque 8-bit RGB rows, each
// with the filter that leaves the smallest differences, deflated by as
// many threads as the process may run on, each compressing a band of rows
// into IDAT chunks of its own. Bands are handed out in order as they are
// done, so a file is written while later bands are still compressed.
// Drawn parts of a screen (text, windows, gradients) are deflated by our
// own matcher for sparse differences (deflate_writer.h); photos, where
// matching costs much and finds little, by zlib's Huffman coding alone;
// rows between the two by zlib's matching.

#include <QByteArray>
#include <QImage>

#include <functional>

namespace Runtime {

// Takes the next piece of the PNG file; false stops the encoding.
using PngSink = std::function<bool(const char* data, qsizetype size)>;

enum class PngOutcome { Written, SinkRefused, NoMemory };

// Writes the picture's PNG file to the sink, piece by piece. A null
// picture is NoMemory, as when the memory runs out. A picture with
// transparency goes through Qt's writer instead.
PngOutcome EncodePngTo(const QImage& picture, const PngSink& sink);

// The PNG file's bytes, or empty when the picture is null or no memory is
// left.
QByteArray EncodePng(const QImage& picture);

// How many processors this process may run on (its affinity mask).
int UsableProcessors();

}  // namespace Runtime
