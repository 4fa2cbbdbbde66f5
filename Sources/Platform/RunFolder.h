#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/FileDescriptor.h"

namespace velloran {

// A folder that one run works in: "<prefix><UUID>", made afresh inside a parent folder, held by the
// process that made it while the object lives (an exclusive lock on the lock file inside it), and
// removed with all it holds when the object goes. The system lets go of the lock when its process ends,
// however it ends, so a folder whose lock file nobody holds belongs to a run that is over:
// removeAbandoned() takes those away. The folders of runs still going on, in this process or another,
// stay, and so does every folder without the lock file and its mark, whatever its name: it is not this
// program's.
class RunFolder {
public:
    // The folder gets exactly `mode`. Throws std::filesystem::filesystem_error when it cannot be made.
    RunFolder(const std::filesystem::path& parent, std::string_view prefix, mode_t mode = 0700);
    ~RunFolder();
    RunFolder(RunFolder&&) noexcept = default;
    RunFolder& operator=(RunFolder&&) = delete;
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // The lock file in every run folder, and what it holds: a mark, naming its folder, that this
    // program alone writes, so that a file of that name the user made marks nothing.
    static constexpr std::string_view lockFileName = ".velloran-run.lock";
    static std::string lockMark(std::string_view folderName);

    const std::filesystem::path& path() const { return path_; }

    // Removes the folders "<prefix>...<UUID>" in `parent` that belong to this user, hold a lock file of
    // this user's with the folder's mark, and whose lock file no process holds. Links and what cannot be looked at are left
    // alone. `beforeRemoving`, when given, is shown each such folder first, and must not throw. Returns
    // how many went; never throws.
    static size_t removeAbandoned(const std::filesystem::path& parent, std::string_view prefix,
                                  const std::function<void(const std::filesystem::path&)>& beforeRemoving = {});
    // Removes every run folder this process holds now, for a process that ends with runs still going
    // (they fail at their next step, their folders gone); a folder's object going later removes nothing
    // more. How many went. Any thread.
    static size_t removeHeld();

private:
    std::filesystem::path path_;
    FileDescriptor hold_;
};

}  // namespace velloran
