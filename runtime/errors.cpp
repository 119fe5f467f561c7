#include "errors.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace Runtime {

QString errorText(int number)
{
    static const std::map<int, QString> table = {
        {errInvalidArgument, "Invalid procedure call or argument"},
        {errOutOfMemory, "Out of memory"},
        {errFileNotFound, "File not found"},
        {errDiskFull, "Disk full"},
        {errPermissionDenied, "Permission denied"},
        {errPathFileAccess, "Path/File access error"},
        {errPathNotFound, "Path not found"},
        {errInvalidPropertyValue, "Invalid property value"},
        {errInvalidPicture, "Invalid picture"},
        {errPrinter, "Printer error"},
        {errClipboard, "Can't open Clipboard"},
        {errCancel, "Cancel was selected."},
    };
    auto it = table.find(number);
    return it != table.end() ? it->second : QString("Application-defined or object-defined error");
}

QString systemReason() { return QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)); }

RuntimeError::RuntimeError(int number) : RuntimeError(number, errorText(number)) { }

RuntimeError::RuntimeError(int number, const QString& message)
    : std::runtime_error(message.toStdString()), number_(number), message_(message)
{
}

void raise(int number) { throw RuntimeError(number); }

}  // namespace Runtime
