#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "Platform/FileDescriptor.h"

namespace velloran {

// An exclusive lock on a file, held while the object lives. The system drops it when the process ends
// however it ends, so a crashed holder never blocks the next one.
class InstanceLock {
public:
    // The lock cannot be taken, so nothing vouches that the process is the only holder: its message says
    // which file and why, in the user's words.
    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Takes the lock on `file`, a regular file of the program's that it makes (mode 0600, its missing
    // folders 0700) when nothing is there, and writes this process's id into it (unless its folder was
    // made read-only since it was made); none when someone else holds it. Throws Refused when anything
    // else stands at the name (a folder, a FIFO, a link), or the file cannot be made, opened or locked.
    static std::optional<InstanceLock> acquire(const std::filesystem::path& file);
    // The process id the holder of `file` wrote; none when there is none to read.
    static std::optional<int64_t> holder(const std::filesystem::path& file);

private:
    explicit InstanceLock(FileDescriptor fd) : fd_(std::move(fd)) {}

    FileDescriptor fd_;
};

}  // namespace velloran
