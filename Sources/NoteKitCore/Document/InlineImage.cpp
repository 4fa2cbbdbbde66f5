#include "NoteKitCore/Document/InlineImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "Platform/Base64.h"
#include "Platform/FileContents.h"
#include "Platform/FileDescriptor.h"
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

bool isReadableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The whole file, or nothing when it cannot be read, is empty or exceeds the size limit.
std::optional<std::vector<uint8_t>> readSmallFile(const std::string& path) {
    FileDescriptor fd = FileContents::open(path).file;
    if (!fd) return std::nullopt;
    struct stat info {};
    bool ok = ::fstat(fd.get(), &info) == 0 && static_cast<uintmax_t>(info.st_size) <= InlineImage::maximumFileSize;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        ok = n > 0 && bytes.size() + static_cast<size_t>(n) <= InlineImage::maximumFileSize;
        if (ok) bytes.insert(bytes.end(), buffer, buffer + n);
    }
    if (!ok || bytes.empty()) return std::nullopt;
    return bytes;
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
    std::string path;
    if (source.starts_with("file://"))
        path = fileURLPath(source);
    else if (source.starts_with("~/"))
        path = HomeFolder::path().string() + std::string(source.substr(1));
    else
        path = percentDecoded(source).value_or(std::string(source));
    if (!path.starts_with("/") || !imageType(path) || !isReadableFile(path)) return std::nullopt;
    return path;
}

std::optional<InlineImage> InlineImage::load(const Attachment& attachment) {
    if (!attachment.filePath || attachment.filePath->empty()) return std::nullopt;
    const std::string& source = *attachment.filePath;
    if (source.starts_with("data:image/")) return loadDataURL(source);
    auto path = localPath(source);
    if (!path) return std::nullopt;
    auto type = *imageType(*path);
    auto bytes = readSmallFile(*path);
    if (!bytes) return std::nullopt;
    return InlineImage{std::move(*bytes), type.identifier, type.preferredFilenameExtension.value_or(extensionOf(*path))};
}

}  // namespace velloran
