#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "Platform/FileDescriptor.h"

namespace velloran {

// A folder that one run works in: "<prefix><UUID>", made afresh inside a parent folder, held by the
// process that made it (an exclusive lock on the folder itself) while the object lives, and removed
// with all it holds when the object goes. The system lets go of the lock when its process ends, however
// it ends, so a folder nobody holds belongs to a run that is over: removeAbandoned() takes those away,
// and the folders of runs still going on, in this process or another, stay.
class RunFolder {
public:
    // The folder gets exactly `mode`. Throws std::filesystem::filesystem_error when it cannot be made.
    RunFolder(const std::filesystem::path& parent, std::string_view prefix, mode_t mode = 0700);
    ~RunFolder();
    RunFolder(RunFolder&&) noexcept = default;
    RunFolder& operator=(RunFolder&&) = delete;
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes the folders "<prefix>...<UUID>" in `parent` that belong to this user and that no process
    // holds. Links and what cannot be looked at are left alone. Returns how many went; never throws.
    static size_t removeAbandoned(const std::filesystem::path& parent, std::string_view prefix);

private:
    std::filesystem::path path_;
    FileDescriptor hold_;
};

}  // namespace velloran
