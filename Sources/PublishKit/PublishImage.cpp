/*
 * Sorts a picture's path by its prefix and turns it into bytes or a file at a target. Data
 * addresses are decoded in memory, absolute paths are read from disk, and web addresses yield
 * nothing because no code here fetches them. The functions share no state.
 */
#include "PublishKit/PublishImage.h"

#include "NoteKitCore/Document/InlineImage.h"
#include "Platform/FileContents.h"
#include "PublishKit/PublishFile.h"

namespace velloran::PublishImage {

namespace {

// Passes the address as the path of an otherwise empty Attachment, the form InlineImage::load
// takes.
std::optional<InlineImage> decoded(std::string_view path) {
    return InlineImage::load(Attachment{"", "", std::nullopt, std::string(path)});
}

}  // namespace

bool isWebAddress(std::string_view path) { return path.starts_with("http://") || path.starts_with("https://"); }

bool isDataAddress(std::string_view path) { return path.starts_with("data:image/"); }

bool isLocalFile(std::string_view path) { return path.starts_with('/') && FileContents::open(std::string(path)).file; }

std::optional<std::string> dataExtension(std::string_view path) {
    if (!isDataAddress(path)) return std::nullopt;
    auto image = decoded(path);
    if (!image) return std::nullopt;
    return image->fileExtension;
}

std::optional<std::string> bytes(std::string_view path, uintmax_t maximumSize) {
    if (isDataAddress(path)) {
        auto image = decoded(path);
        // The limit counts decoded bytes, not the address text; exactly maximumSize still passes.
        if (!image || image->data.size() > maximumSize) return std::nullopt;
        return std::string(image->data.begin(), image->data.end());
    }
    if (!path.starts_with('/')) return std::nullopt;
    return FileContents::read(std::string(path), maximumSize);
}

Placed place(std::string_view path, const std::filesystem::path& target) {
    std::optional<std::string> bytes;
    if (isDataAddress(path)) {
        if (auto image = decoded(path)) bytes.emplace(image->data.begin(), image->data.end());
    } else if (path.starts_with('/')) {
        auto read = FileContents::readFile(std::string(path), largestPicture);
        if (!read.bytes) {
            // Only these two causes get a sentence; any other unread file is simply not placed.
            bool told = read.refused.unread == FileContents::Unread::tooLarge ||
                        read.refused.unread == FileContents::Unread::notAFile;
            return {false, told ? std::optional(FileContents::refusal(std::string(path), read.refused)) : std::nullopt};
        }
        bytes = std::move(read.bytes);
    }
    // Still empty for a web address, a relative path or a data address that does not decode.
    if (!bytes) return {};
    // Written afresh rather than copied: a copy would take its original's rights, and one read-only there
    // would pass for a file the user set so.
    try {
        PublishFile::write(target, *bytes);
        return {true, std::nullopt};
    } catch (const std::system_error&) {
        // A failed write, such as on a full disk, becomes "not placed" without a reason instead of
        // an exception.
        return {};
    }
}

}  // namespace velloran::PublishImage
