#pragma once
// The JPEG hand-off: each save writes its picture as a BMP into a sealed
// memory file of its own and starts morvel on it, handed over as an open
// descriptor (/proc/self/fd/N): nothing touches a disk or a shared folder
// on the way, and no other program can see or change the picture.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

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

// Starts morvel on the picture without waiting: kStarted, or the code of
// the start failure (2 program missing, 5 not executable, 0 anything else).
// morvel holds the picture from then on.
inline constexpr int kStarted = -1;
int StartConverter(const ConverterPicture& picture, const QString& target);
// The message for a start-failure code.
QString StartFailureText(int code);

// Runs morvel with the options and waits for its end: an empty text when
// the JPEG file is complete, else what went wrong.
QString ConvertNow(const ConverterPicture& picture, const QString& target, const QStringList& options);

// Converters started and not yet ended.
int RunningConverters();
// Lets every converter still running finish.
void WaitForConverters();

}  // namespace Module2
