/*
 * Finds the file behind a media item by trying the accounts' folders in directory order. In an
 * account that holds the media folder, path() first looks in its subfolders for an entry named
 * after the identifier or the given file name, and only then settles for a regular file that is
 * not hidden. File system errors are taken as absence rather than thrown.
 */
#include "NoteKitCore/Store/MediaFiles.h"

#include <array>
#include <vector>

namespace velloran::MediaFiles {

namespace fs = std::filesystem;

namespace {

std::optional<std::vector<fs::path>> entries(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A folder that cannot be opened gives no value, unlike an empty one, which gives an empty
    // list.
    if (error) return std::nullopt;
    std::vector<fs::path> out;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        out.push_back(it->path());
    }
    return out;
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::optional<std::string> firstRegularFile(const fs::path& folder) {
    auto items = entries(folder);
    if (!items) return std::nullopt;
    for (const auto& item : *items) {
        if (item.filename().string().starts_with(".")) continue;
        std::error_code error;
        // symlink_status does not follow links, so a symbolic link is passed over even when it
        // leads to a regular file.
        if (fs::symlink_status(item, error).type() == fs::file_type::regular) return item.string();
    }
    return std::nullopt;
}

}  // namespace

bool isImageLike(std::string_view typeUTI) {
    static constexpr std::array<std::string_view, 10> types{"public.data", "public.image", "public.png",
                                                            "public.jpeg", "public.jpg",   "public.heic",
                                                            "public.tiff", "public.gif",   "public.webp",
                                                            "public.bmp"};
    for (auto type : types)
        if (type == typeUTI) return true;
    return false;
}

bool isSafeComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> path(const fs::path& container, const std::string& mediaID, const std::string& filename) {
    if (!isSafeComponent(mediaID)) return std::nullopt;
    // A bad identifier ends the search, but a bad file name only switches off the lookup by that
    // name.
    bool useFilename = isSafeComponent(filename);
    auto accounts = entries(container / "Accounts");
    if (!accounts) return std::nullopt;
    for (const auto& account : *accounts) {
        auto mediaFolder = account / "Media" / mediaID;
        std::error_code error;
        if (!fs::is_directory(mediaFolder, error)) continue;
        auto items = entries(mediaFolder);
        if (!items) continue;
        for (const auto& item : *items) {
            if (present(item / mediaID)) return (item / mediaID).string();
            if (useFilename && present(item / filename)) return (item / filename).string();
        }
        // A second pass, so that a named match in a later subfolder wins over an arbitrary file in
        // an earlier one.
        for (const auto& item : *items)
            if (auto file = firstRegularFile(item)) return file;
    }
    return std::nullopt;
}

}  // namespace velloran::MediaFiles
