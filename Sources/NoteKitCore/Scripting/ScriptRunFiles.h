#pragma once

#include <filesystem>
#include <string_view>

// The files of one script run: they hold scripts, payloads and replies (note bodies among them), so they
// live in the user's private temporary folder, and go when the run ends, whatever its outcome.
namespace velloran::ScriptRunFiles {

// A new folder "velloran-<kind>-<UUID>" there. Throws std::filesystem::filesystem_error.
std::filesystem::path makeFolder(std::string_view kind);

// "velloran-<kind>-<UUID><extension>" there, not yet made.
std::filesystem::path newFile(std::string_view kind, std::string_view extension);

// Removes a file or folder with all it holds when it goes out of scope; a failing removal is ignored.
class Removal {
public:
    explicit Removal(std::filesystem::path path) : path_(std::move(path)) {}
    ~Removal();
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;

private:
    std::filesystem::path path_;
};

}  // namespace velloran::ScriptRunFiles
