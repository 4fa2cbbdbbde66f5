/*
 * Decides by its prefix what an image address becomes. A web address passes through unchanged and
 * only lends its last path component as a file name, while a base64 data address is decoded and
 * written to a folder under the temporary one, so that its path names a local file. Addresses of
 * other kinds, and data that cannot be decoded or written, give nothing.
 */
#include "NoteKitCore/Store/RemoteImage.h"

#include <sys/stat.h>

#include <cctype>
#include <system_error>

#include "NoteKitCore/Store/MediaFiles.h"
#include "Platform/AtomicFile.h"
#include "Platform/Base64.h"
#include "Platform/TemporaryFolder.h"
#include "Platform/Unicode.h"

namespace velloran::RemoteImage {

namespace {

// The last path component of a web address, percent escapes decoded; absent when it does not parse.
std::optional<std::string> lastPathComponent(const std::string& address) {
    // Only printable ASCII without spaces passes; for anything else resolve() takes the identifier
    // as the file name.
    for (unsigned char c : address)
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    auto start = address.find("://") + 3;
    auto slash = address.find('/', start);
    if (slash == std::string::npos) return std::string();
    auto end = address.find_first_of("?#", slash);
    std::string path = address.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto component = path.size() == 1 ? path : path.substr(path.rfind('/') + 1);
    std::string decoded;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (size_t i = 0; i < component.size(); ++i) {
        // An escape needs both its digits, which also keeps std::stoi from throwing: "a%20b" gives
        // "a b", while the cut-off escape in "a%2" stays as it stands.
        if (component[i] == '%' && i + 2 < component.size() && hex(component[i + 1]) && hex(component[i + 2])) {
            decoded += static_cast<char>(std::stoi(component.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += component[i];
        }
    }
    return decoded;
}

// Compares exactly, so the media type must come in lower case; one that is not listed, or is
// empty, counts as png.
std::string extensionFor(const std::string& mediaType) {
    if (mediaType == "image/png") return "png";
    if (mediaType == "image/jpeg" || mediaType == "image/jpg") return "jpg";
    if (mediaType == "image/gif") return "gif";
    if (mediaType == "image/heic") return "heic";
    if (mediaType == "image/webp") return "webp";
    return "png";
}

// Writes the file unless something stands at its name already.
bool writeOnce(const std::filesystem::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    ::mkdir(folder.c_str(), 0700);
    try {
        AtomicFile::write(folder / name, {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
                          AtomicFile::Existing::keep);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<Resolved> resolveData(const std::string& address, const std::string& identifier) {
    auto comma = address.find(',');
    if (comma == std::string::npos) return std::nullopt;
    std::string head = address.substr(0, comma);
    if (head.find(";base64") == std::string::npos) return std::nullopt;
    auto bytes = Base64::decode(std::string_view(address).substr(comma + 1));
    if (!bytes) return std::nullopt;
    auto typeEnd = head.find(';');
    // The 5 skips "data:", which resolve() has checked for: "data:image/JPEG;base64" has its first
    // semicolon at 15 and gives "image/jpeg", hence the extension jpg.
    std::string mediaType = Unicode::lowercased(head.substr(5, typeEnd == std::string::npos ? std::string::npos : typeEnd - 5));
    std::string filename = identifier + "." + extensionFor(mediaType);
    std::filesystem::path folder;
    try {
        folder = TemporaryFolder::path() / "velloran-media";
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
    if (!writeOnce(folder, filename, *bytes)) return std::nullopt;
    return Resolved{(folder / filename).string(), filename};
}

}  // namespace

std::optional<Resolved> resolve(const std::string& address, const std::string& identifier) {
    if (address.starts_with("http://") || address.starts_with("https://")) {
        auto component = lastPathComponent(address);
        return Resolved{address, component ? *component : identifier};
    }
    if (address.starts_with("data:")) {
        // Only here does the identifier become part of a path on disk, so web addresses are not
        // held to this check.
        if (!MediaFiles::isSafeComponent(identifier)) return std::nullopt;
        return resolveData(address, identifier);
    }
    return std::nullopt;
}

}  // namespace velloran::RemoteImage
