#pragma once
// A picture made first and then filled in row by row, told to whoever
// works on its rows meanwhile (a PNG encoding on helper threads), so that
// the work on the first rows overlaps the reading of the rest.

class QImage;

namespace Runtime {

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
