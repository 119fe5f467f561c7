#pragma once
// The JPEG hand-off: each save writes its picture as a BMP into a sealed
// memory file of its own and starts morvel on it, handed over as an open
// descriptor (/proc/self/fd/N): nothing touches a disk or a shared folder
// on the way, and no other program can see or change the picture.

#include "morvel.h"

#include "runtime/file_writing.h"
#include "runtime/result.h"
#include "runtime/rows_arrival.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QProcess;

namespace Module2 {

// A BMP in a sealed anonymous memory file, for morvel to read. Each
// failure says which step failed and the system's reason.
class ConverterPicture {
public:
    // The picture as a 24-bit BMP.
    static Runtime::Result<ConverterPicture> of(const QImage& picture);
    // A file's bytes as they are.
    static Runtime::Result<ConverterPicture> of(const QByteArray& bytes);
    // The BMP's headers at its whole size, its rows to be stored as they
    // come (storeRows, top row first); only morvel reads it meanwhile.
    static Runtime::Result<ConverterPicture> withRowsToCome(const QImage& picture);

    int descriptor() const { return fd_.get(); }
    // The name morvel opens it by: its descriptor, inherited
    // (/proc/self/fd/./N).
    QString path() const;
    Runtime::Status storeRows(const QImage& picture, int from, int to);

private:
    ConverterPicture() = default;
    using Fill = std::function<Runtime::Status(const ConverterPicture&)>;
    static Runtime::Result<ConverterPicture> made(const Fill& fill, bool sealed);
    Runtime::Status seal();
    Runtime::UniqueFd fd_;
    QByteArray rows_;  // the rows being stored, in the file's form
};

// Starts morvel on the picture without waiting; morvel holds the picture
// from then on and `ended` hears how it went. A failure when it did not
// start.
Runtime::Status StartConverter(const Converter& converter, const ConverterPicture& picture,
    const QString& target, const QStringList& options, ConversionEnded ended);

// Runs morvel and waits for its end: done when the JPEG file is complete.
Runtime::Status ConvertNow(const Converter& converter, const ConverterPicture& picture, const QString& target,
    const QStringList& options);

// morvel converting a picture while its rows are still being read: the
// BMP is made in a memory file as the rows arrive, and morvel, started on
// it once the picture exists, is told over a socket how many rows are
// stored (MORVEL_STORED_ROWS_FD), so that compressing overlaps reading.
// What it makes is what ConvertNow makes of the finished picture.
class JpegWhileReading final : public Runtime::RowsArrival {
public:
    JpegWhileReading(Converter converter, QString target, QStringList options);
    ~JpegWhileReading() override;  // abandons a conversion not finished
    JpegWhileReading(const JpegWhileReading&) = delete;
    JpegWhileReading& operator=(const JpegWhileReading&) = delete;

    void started(const QImage& picture) override;
    void arrived(int rows) override;
    void stopped() override;

    bool isOf(const QImage& picture) const;
    // Once every row has arrived: waits for morvel, as ConvertNow does.
    Runtime::Status finish();

private:
    class Work;
    std::unique_ptr<Work> work_;
};

// Converters started and not yet ended.
int RunningConverters();
// Lets every converter still running finish.
void WaitForConverters();

}  // namespace Module2
