#include "PublishKit/PublishImage.h"

#include <sys/stat.h>

#include "NoteKitCore/Document/InlineImage.h"
#include "Platform/FileContents.h"
#include "PublishKit/PublishFile.h"

namespace velloran::PublishImage {

namespace {

std::optional<InlineImage> decoded(std::string_view path) {
    return InlineImage::load(Attachment{"", "", std::nullopt, std::string(path)});
}

}  // namespace

bool isWebAddress(std::string_view path) { return path.starts_with("http://") || path.starts_with("https://"); }

bool isDataAddress(std::string_view path) { return path.starts_with("data:image/"); }

bool isLocalFile(std::string_view path) {
    struct stat info {};
    return path.starts_with('/') && ::stat(std::string(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> dataExtension(std::string_view path) {
    if (!isDataAddress(path)) return std::nullopt;
    auto image = decoded(path);
    if (!image) return std::nullopt;
    return image->fileExtension;
}

std::optional<std::string> bytes(std::string_view path, uintmax_t maximumSize) {
    if (isDataAddress(path)) {
        auto image = decoded(path);
        if (!image || image->data.size() > maximumSize) return std::nullopt;
        return std::string(image->data.begin(), image->data.end());
    }
    if (!isLocalFile(path)) return std::nullopt;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || size > maximumSize) return std::nullopt;
    auto contents = FileContents::read(path);
    if (!contents || contents->size() > maximumSize) return std::nullopt;
    return contents;
}

bool place(std::string_view path, const std::filesystem::path& target) {
    std::optional<std::string> bytes;
    if (isDataAddress(path)) {
        if (auto image = decoded(path)) bytes.emplace(image->data.begin(), image->data.end());
    } else if (isLocalFile(path)) {
        bytes = FileContents::read(std::string(path));
    }
    if (!bytes) return false;
    // Written afresh rather than copied: a copy would take its original's rights, and one read-only there
    // would pass for a file the user set so.
    try {
        PublishFile::write(target, *bytes);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace velloran::PublishImage
