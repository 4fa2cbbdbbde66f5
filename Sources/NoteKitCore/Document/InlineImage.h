#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "Platform/UniformType.h"

namespace velloran {

// The bytes of a picture ready to be written into a note. An image attachment names its picture by a
// "data:image/...;base64," URL or by a local file; nothing here throws, every failure gives no image.
struct InlineImage {
    std::vector<uint8_t> data;  // never empty
    std::string uti;
    std::string fileExtension;  // without the dot

    // Larger local files give no image rather than being read into memory whole.
    static constexpr uintmax_t maximumFileSize = 32 * 1024 * 1024;

    // Only the attachment's filePath is used.
    static std::optional<InlineImage> load(const Attachment& attachment);
    // The local file a source names ("file://" URL, "~/" path or a plain, possibly percent-encoded,
    // path), present only when it is absolute, has an image extension and is readable.
    static std::optional<std::string> localPath(std::string_view source);
    // Why the picture a source names cannot go into a note, as its writer is told ("找不到这个文件"); none when
    // it can. A file is opened without waiting and looked at (its kind and size), never read, so that no
    // special file holds the caller up.
    static std::optional<std::string> whyNotPlaceable(std::string_view source);
    // The image type the path's extension names; the contents are never inspected.
    static std::optional<UniformType> imageType(std::string_view path);

    bool operator==(const InlineImage&) const = default;
};

}  // namespace velloran
