#pragma once
// A picture made first and then filled in row by row, told to whoever
// works on its rows meanwhile (morvel's JPEG), so that the work on the
// first rows overlaps the reading of the rest.

#include <QImage>

namespace Runtime {

// Whether `picture` is the very one that was told of: the same pixels in
// memory, laid out alike (a copy drawn on has pixels of its own).
inline bool samePixels(const QImage& told, const QImage& picture)
{
    return picture.constBits() == told.constBits() && picture.size() == told.size() &&
        picture.format() == told.format() && picture.bytesPerLine() == told.bytesPerLine();
}

class RowsArrival {
public:
    virtual ~RowsArrival() = default;
    // The picture exists. Its pixels stay where they are, and each row is
    // written only until it is said to have arrived.
    virtual void started(const QImage& picture) = 0;
    // Rows 0 to rows - 1 are final.
    virtual void arrived(int rows) = 0;
    // No more rows will come.
    virtual void stopped() = 0;
};

}  // namespace Runtime
