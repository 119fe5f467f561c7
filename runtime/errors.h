#pragma once
// Numbered runtime errors and the messages the program shows for them.

#include <QString>
#include <stdexcept>

namespace Runtime {

enum ErrorNumber : int {
    errInvalidArgument = 5,
    errOutOfMemory = 7,
    errFileNotFound = 53,
    errDiskFull = 61,
    errPermissionDenied = 70,
    errPathFileAccess = 75,
    errPathNotFound = 76,
    errInvalidPropertyValue = 380,
    errInvalidPicture = 481,
    errPrinter = 482,
    errClipboard = 521,
    errCancel = 32755,
};

// The message the runtime shows for an error number.
QString errorText(int number);
// The system's words for errno, after a call that failed: a failure's
// reason; a short read or write, which sets none, says EIO's.
QString systemReason();

class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(int number);
    RuntimeError(int number, const QString& message);
    int number() const { return number_; }
    const QString& message() const { return message_; }

private:
    int number_;
    QString message_;
};

[[noreturn]] void raise(int number);

}  // namespace Runtime
