#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace velloran {

// A fresh folder of one test's own (mode 0700) in the system's temporary folder, removed with
// everything in it when the object goes. Not inside the product's private temporary folder: tests look
// at that folder's contents, and some open their folder to another user.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "test") {
        std::string pattern = (std::filesystem::temp_directory_path() / ("velloran-" + prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::filesystem::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // A test may have taken the owner's rights away to provoke a failure.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// How many files lie in the folder and its subfolders; 0 when it does not exist.
inline size_t filesUnder(const std::filesystem::path& folder) {
    size_t count = 0;
    if (std::filesystem::exists(folder))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) count += entry.is_regular_file();
    return count;
}

}  // namespace velloran
