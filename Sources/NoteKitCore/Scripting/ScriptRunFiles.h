#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

// The files of one script run: they hold scripts, payloads and replies (note bodies among them), so they
// live in the user's private temporary folder, and go when the run ends, whatever its outcome.
namespace velloran::ScriptRunFiles {

// What a run's files serve; the kind is part of their name.
enum class Kind {
    write,            // the write script with its payload (the note's new body)
    script,           // the read script
    current,          // the script that reads the selected note
    attachmentCount,  // the script that counts a note's attachments
};

// A new folder "velloran-<kind>-<UUID>" there. Throws std::filesystem::filesystem_error.
std::filesystem::path makeFolder(Kind kind);

// "velloran-<kind>-<UUID><extension>" there, not yet made.
std::filesystem::path newFile(Kind kind, std::string_view extension);

// Removes the files and folders of runs whose process ended before they did (killed in the middle of a
// write, say), which would otherwise keep a note's body for ever. Only what is older than any run lasts
// is touched, so a run going on in another process keeps its files. Returns how many entries went;
// never throws.
size_t removeLeftovers();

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
