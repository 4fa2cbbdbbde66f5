#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "Platform/FileDescriptor.h"

namespace velloran {

// An exclusive lock on a file, held while the object lives. The system drops it when the process ends
// however it ends, so a crashed holder never blocks the next one.
class InstanceLock {
public:
    // Takes the lock on `file`, creating the file (mode 0600) and its missing folders (mode 0700), and
    // writes this process's id into it; none when someone else holds it. Throws std::system_error or
    // std::filesystem::filesystem_error when the file cannot be opened.
    static std::optional<InstanceLock> acquire(const std::filesystem::path& file);
    // The process id the holder of `file` wrote; none when there is none to read.
    static std::optional<int64_t> holder(const std::filesystem::path& file);

private:
    explicit InstanceLock(FileDescriptor fd) : fd_(std::move(fd)) {}

    FileDescriptor fd_;
};

}  // namespace velloran
