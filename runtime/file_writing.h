#pragma once
// Making and replacing files so that a failure, a kill or another user's
// link or swapped folder never costs a file: new files are made without a
// name where the file system allows and named only once complete, through
// the descriptor of a folder opened once.

#include "result.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

namespace Runtime {

// A descriptor, closed at the end of its owner's life.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) { }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) { }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_;
};

// The runtime error for a system call's errno: errPathNotFound,
// errPermissionDenied, errDiskFull or errPathFileAccess.
int errorNumberOfSystemError(int systemError);

// The name a program we start opens an inherited descriptor by.
QString inheritedFileName(int fd);
// The descriptor such a name stands for, or -1.
int descriptorOfInheritedName(const QString& name);

// A new file in a folder, named by the first of name(1), name(2), ...
// that is free, without ever replacing a file there. Where the file
// system makes files without a name, it gets its name only when finished,
// so that a run that ends early leaves nothing; elsewhere it takes the
// name at once and is removed when not finished.
class NewFileInFolder {
public:
    // Fails as WriteWholeFile does.
    static Result<std::unique_ptr<NewFileInFolder>> make(int folder, std::function<QByteArray(int n)> name);
    ~NewFileInFolder();
    NewFileInFolder(const NewFileInFolder&) = delete;
    NewFileInFolder& operator=(const NewFileInFolder&) = delete;

    int descriptor() const { return file_.get(); }
    // On the disk and named: the name it took.
    Result<QByteArray> finish();

private:
    NewFileInFolder(int folder, std::function<QByteArray(int n)> name);
    Status claimName();
    int folder_;
    std::function<QByteArray(int)> nameFor_;
    UniqueFd file_;
    QByteArray name_;  // once it has one
    bool finished_ = false;
};

}  // namespace Runtime
