#pragma once
// The JPEG hand-off: each save writes its picture as a BMP into a sealed
// memory file of its own and starts morvel on it, handed over as an open
// descriptor (/proc/self/fd/N): nothing touches a disk or a shared folder
// on the way, and no other program can see or change the picture.

#include "runtime/result.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>

namespace Module2 {

// A BMP in a sealed anonymous memory file, for morvel to read.
class ConverterPicture {
public:
    // The picture as a 24-bit BMP; raises a runtime error when no memory
    // file can be had or filled.
    explicit ConverterPicture(const QImage& picture);
    // A file's bytes as they are.
    explicit ConverterPicture(const QByteArray& bytes);
    ~ConverterPicture();
    ConverterPicture(const ConverterPicture&) = delete;
    ConverterPicture& operator=(const ConverterPicture&) = delete;

    int descriptor() const { return fd_; }
    // The name morvel opens it by: its descriptor, inherited
    // (/proc/self/fd/./N).
    QString path() const;

private:
    void seal();
    int fd_ = -1;
};

// morvel, where the program keeps it (beside itself).
struct Converter {
    QString program;
};

// The number of the failure of a converter that did not start; its text is
// the one the user is shown. A number of Kavri's own, above the object
// error base as programs number theirs, so no runtime error shares it.
inline constexpr int errConverterNotStarted = -2147221504 + 513;

// How a conversion that was not waited for went, told when morvel ends:
// done when the JPEG file is complete, else a failure naming the target
// and what morvel said.
using ConversionEnded = std::function<void(const Runtime::Status&)>;

// Starts morvel on the picture without waiting; morvel holds the picture
// from then on and `ended` hears how it went. A failure when it did not
// start.
Runtime::Status StartConverter(const Converter& converter, const ConverterPicture& picture,
    const QString& target, const QStringList& options, ConversionEnded ended);

// Runs morvel and waits for its end: done when the JPEG file is complete.
Runtime::Status ConvertNow(const Converter& converter, const ConverterPicture& picture, const QString& target,
    const QStringList& options);

// Converters started and not yet ended.
int RunningConverters();
// Lets every converter still running finish.
void WaitForConverters();

}  // namespace Module2
