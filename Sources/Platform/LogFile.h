#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/Log.h"

namespace velloran {

// The log store: a sink that appends every entry as one line to a file, and the reading back of one
// process's entries (the diagnostics report asks for those of the running process). A line holds the
// time (ISO 8601, milliseconds), the process id, the category, the level and the message, separated by
// tabs; backslash, tab, line feed and carriage return in a message are escaped, so one entry is one
// line. Several processes may append to one file.
class LogFile : public LogSink {
public:
    // "velloran.log" in the support folder, worked out again at every call.
    static std::filesystem::path standardFile();
    // A file this large when a sink opens it moves to "<name>.1", replacing an older one, and a new one
    // starts; reading takes both.
    static constexpr std::uintmax_t rotationSize = 8 * 1024 * 1024;

    // Opens the file for appending, creating it and its folder; when that fails, entries are dropped:
    // logging never fails its caller.
    explicit LogFile(std::filesystem::path file);

    void write(const LogEntry& entry) override;
    // The entry as one line of the file, its line feed included, for this process.
    static std::string line(const LogEntry& entry);

    // The last `limit` entries of process `process` dated `since` or later, oldest first, from the file
    // and the one it rotated to, read from their ends only as far back as those take. Absent when a file
    // that exists cannot be read.
    static std::optional<std::vector<LogEntry>> read(const std::filesystem::path& file, pid_t process, Date since,
                                                     size_t limit = SIZE_MAX);

private:
    std::mutex mutex_;
    FileDescriptor fd_;
};

}  // namespace velloran
