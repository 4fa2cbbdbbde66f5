#pragma once

#include <optional>
#include <string>

namespace velloran::RemoteImage {

struct Resolved {
    std::string path;
    std::string filename;
};

// A stored image address as a local file or a web address: "http(s)://" addresses are kept as they are
// (nothing is fetched); base64 "data:" images are written once to the private temporary folder's
// "velloran-media", named by the attachment identifier. Absent for anything else, and for an
// identifier that cannot stand as a file name.
std::optional<Resolved> resolve(const std::string& address, const std::string& identifier);

}  // namespace velloran::RemoteImage
