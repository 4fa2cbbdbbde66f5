#pragma once

#include <sys/types.h>

#include <string_view>
#include <utility>

namespace velloran {

// Owns one open file descriptor and closes it when it goes, on every way out. Move-only; -1 is "none".
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    explicit operator bool() const { return isOpen(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1);
    // Closes now and reports whether the close succeeded, for writers that must know the data went out.
    bool close();

private:
    int fd_ = -1;
};

// Both ends of a new pipe, close-on-exec. Throws std::system_error.
struct Pipe {
    FileDescriptor read;
    FileDescriptor write;

    static Pipe make();
};

// One write(2) to a file, pipe or socket, retried on EINTR. A reader that has gone gives EPIPE and never
// raises SIGPIPE in this process. Returns what write(2) returns.
ssize_t writeSome(int fd, std::string_view bytes);
// Writes every byte (on a blocking descriptor); false on the first failure.
bool writeAll(int fd, std::string_view bytes);
// flock(2) with `operation` (LOCK_EX, LOCK_NB, …), retried on EINTR; false when the lock was not taken:
// another holds it (with LOCK_NB), or the file system has no locks.
bool lockWhole(int fd, int operation);

}  // namespace velloran
