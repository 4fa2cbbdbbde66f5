#include "NoteKitCore/Document/InlineImage.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "Platform/Base64.h"
#include "Platform/FileContents.h"
#include "Platform/HomeFolder.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Absent when a "%" is not followed by two hex digits or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    if (!Unicode::isValidUTF8(out)) return std::nullopt;
    return out;
}

// The path of a "file://" URL: the host is skipped, query and fragment cut off, escapes decoded.
std::string fileURLPath(std::string_view url) {
    auto rest = url.substr(7);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return "";
    auto path = rest.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
    return percentDecoded(path).value_or("");
}

std::string extensionOf(std::string_view path) {
    auto name = path.substr(path.rfind('/') + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? "" : std::string(name.substr(dot + 1));
}

// The picture file opened, or why it cannot be: opened without waiting, so that a pipe or device put in
// its place is refused, not waited on.
FileContents::Opened openPicture(const std::string& path) {
    return FileContents::open(path, InlineImage::maximumFileSize);
}

// The path a local source names, as written: not yet known to be absolute, an image's or there.
std::string namedPath(std::string_view source) {
    if (source.starts_with("file://")) return fileURLPath(source);
    if (source.starts_with("~/")) return HomeFolder::path().string() + std::string(source.substr(1));
    return percentDecoded(source).value_or(std::string(source));
}

// An address of the web or of another scheme ("https:", "mailto:"), which names no local file.
bool hasScheme(std::string_view source) {
    auto colon = source.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(source[0])))
        return false;
    return std::all_of(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
    });
}

std::optional<InlineImage> loadDataURL(std::string_view source) {
    auto comma = source.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto header = source.substr(0, comma);
    if (!header.ends_with(";base64")) return std::nullopt;
    auto subtypeStart = std::string_view("data:image/").size();
    auto subtype = Unicode::lowercased(header.substr(subtypeStart, header.find(';') - subtypeStart));
    std::string payload;
    for (char c : source.substr(comma + 1))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') payload += c;
    auto bytes = Base64::decode(payload);
    if (!bytes || bytes->empty()) return std::nullopt;
    auto type = UniformType::fromMIMEType("image/" + subtype).value_or(UniformType::image());
    return InlineImage{std::move(*bytes), type.identifier, type.preferredFilenameExtension.value_or(subtype)};
}

}  // namespace

std::optional<UniformType> InlineImage::imageType(std::string_view path) {
    auto extension = extensionOf(path);
    if (extension.empty()) return std::nullopt;
    auto type = UniformType::fromFilenameExtension(Unicode::lowercased(extension));
    if (!type || !type->conforms(UniformType::image())) return std::nullopt;
    return type;
}

std::optional<std::string> InlineImage::localPath(std::string_view source) {
    auto path = namedPath(source);
    if (!path.starts_with("/") || !imageType(path) || !openPicture(path).file) return std::nullopt;
    return path;
}

std::optional<std::string> InlineImage::whyNotPlaceable(std::string_view source) {
    if (source.starts_with("data:image/")) {
        if (loadDataURL(source)) return std::nullopt;
        return std::string("data 地址里不是 base64 编码的图片");
    }
    if (!source.starts_with("file://") && hasScheme(source))
        return std::string("是网址，只有本机的图片文件能放进笔记");
    auto path = namedPath(source);
    if (!path.starts_with("/")) return std::string("是相对路径，不知道从哪个文件夹找");
    if (!imageType(path)) return std::string("扩展名不是图片格式");
    auto opened = openPicture(path);
    if (!opened.file) return FileContents::reason(path, opened.refused);
    if (opened.size == 0) return std::string("文件是空的");
    return std::nullopt;
}

std::optional<InlineImage> InlineImage::load(const Attachment& attachment) {
    if (!attachment.filePath || attachment.filePath->empty()) return std::nullopt;
    const std::string& source = *attachment.filePath;
    if (source.starts_with("data:image/")) return loadDataURL(source);
    auto path = localPath(source);
    if (!path) return std::nullopt;
    auto type = *imageType(*path);
    // Read as it is now: what stands at the name may have changed since it was looked at.
    auto bytes = FileContents::read(*path, maximumFileSize);
    if (!bytes || bytes->empty()) return std::nullopt;
    return InlineImage{std::vector<uint8_t>(bytes->begin(), bytes->end()), type.identifier,
                       type.preferredFilenameExtension.value_or(extensionOf(*path))};
}

}  // namespace velloran
