/*
 * Answers lookups by extension, MIME type or identifier from one constant table whose rows point
 * to their parents, forming a tree under "public.data". The extension and MIME lookups share one
 * search that lowercases its input and takes the first matching row, while identifiers must match
 * exactly. A matched row is copied into a UniformType that owns its strings.
 */
#include "Platform/UniformType.h"

#include <algorithm>
#include <array>

#include "Platform/Unicode.h"

namespace velloran {

namespace {

struct Entry {
    std::string_view identifier;
    std::string_view parent;  // empty for the root
    std::array<std::string_view, 3> extensions;  // preferred first, then unused slots left empty
    std::array<std::string_view, 2> mimeTypes;   // the same
};

// Rows 0 and 1 must stay the root and the image type, since data() and image() take them by
// position. A parent must itself be a row here and lead to the root without a loop, or the walk in
// conforms stops early or never ends.
constexpr std::array<Entry, 20> table{{
    {"public.data", "", {}, {}},
    {"public.image", "public.data", {}, {}},
    {"public.jpeg", "public.image", {"jpeg", "jpg", "jpe"}, {"image/jpeg", "image/jpg"}},
    {"public.png", "public.image", {"png"}, {"image/png"}},
    {"com.compuserve.gif", "public.image", {"gif"}, {"image/gif"}},
    {"public.tiff", "public.image", {"tiff", "tif"}, {"image/tiff"}},
    {"public.heic", "public.image", {"heic"}, {"image/heic"}},
    {"public.heif", "public.image", {"heif"}, {"image/heif"}},
    {"org.webmproject.webp", "public.image", {"webp"}, {"image/webp"}},
    {"com.microsoft.bmp", "public.image", {"bmp"}, {"image/bmp", "image/x-bmp"}},
    {"public.svg-image", "public.image", {"svg"}, {"image/svg+xml"}},
    {"com.microsoft.ico", "public.image", {"ico"}, {"image/vnd.microsoft.icon", "image/x-icon"}},
    {"public.avif", "public.image", {"avif"}, {"image/avif"}},
    {"public.text", "public.data", {}, {}},
    {"public.plain-text", "public.text", {"txt", "text"}, {"text/plain"}},
    {"net.daringfireball.markdown", "public.plain-text", {"md", "markdown"}, {"text/markdown"}},
    {"public.html", "public.text", {"html", "htm"}, {"text/html"}},
    {"public.json", "public.text", {"json"}, {"application/json"}},
    {"com.adobe.pdf", "public.data", {"pdf"}, {"application/pdf"}},
    {"public.zip-archive", "public.data", {"zip"}, {"application/zip"}},
}};

const Entry* entryFor(std::string_view identifier) {
    for (const auto& entry : table)
        if (entry.identifier == identifier) return &entry;
    return nullptr;
}

UniformType typeOf(const Entry& entry) {
    // An empty first slot becomes nullopt, so "public.text" has neither an extension nor a MIME
    // type.
    auto first = [](const auto& list) {
        return list[0].empty() ? std::nullopt : std::optional(std::string(list[0]));
    };
    return UniformType{std::string(entry.identifier), first(entry.extensions), first(entry.mimeTypes)};
}

template <typename Member>
std::optional<UniformType> find(std::string_view value, Member member) {
    std::string key = Unicode::lowercased(value);
    for (const auto& entry : table) {
        const auto& list = entry.*member;
        // An empty key would equal an unused slot and match "public.data", so it is shut out.
        // "JPG" is looked up as "jpg" and gives "public.jpeg", whose preferred extension is
        // "jpeg".
        if (!key.empty() && std::find(list.begin(), list.end(), key) != list.end()) return typeOf(entry);
    }
    return std::nullopt;
}

}  // namespace

UniformType UniformType::data() { return typeOf(table[0]); }
UniformType UniformType::image() { return typeOf(table[1]); }

std::optional<UniformType> UniformType::fromFilenameExtension(std::string_view extension) {
    return find(extension, &Entry::extensions);
}

std::optional<UniformType> UniformType::fromMIMEType(std::string_view mimeType) {
    return find(mimeType, &Entry::mimeTypes);
}

std::optional<UniformType> UniformType::fromIdentifier(std::string_view identifier) {
    const Entry* entry = entryFor(identifier);
    return entry ? std::optional(typeOf(*entry)) : std::nullopt;
}

bool UniformType::conforms(const UniformType& to) const {
    // The root's empty parent matches no row, which ends the walk. Markdown passes through plain
    // text and text to data, never image.
    for (const Entry* entry = entryFor(identifier); entry; entry = entryFor(entry->parent))
        if (entry->identifier == to.identifier) return true;
    // An identifier outside the table still conforms to itself.
    return identifier == to.identifier;
}

}  // namespace velloran
