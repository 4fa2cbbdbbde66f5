#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/OperatingSystem.h"
#include "Platform/UserDefaults.h"

namespace velloran {

// The update manifest the maker publishes: every key is required, others are ignored.
struct UpdateManifest {
    std::string version;        // shown to the user
    std::int64_t build = 0;     // compared with the running build
    std::string minimumSystem;  // "major.minor" or "major.minor.patch"
    std::string pageURL;        // the download page
    std::string notes;          // release notes, not shown

    bool operator==(const UpdateManifest&) const = default;
};

// A newer release the status menu offers.
struct UpdateOffer {
    std::string version;
    std::string pageURL;

    bool operator==(const UpdateOffer&) const = default;
};

struct UpdateNoticeError : std::runtime_error {
    enum class Kind {
        invalidResponse,  // no HTTP answer with a status from 200 to 299
        invalidManifest,
    };
    Kind kind;
    explicit UpdateNoticeError(Kind kind)
        : std::runtime_error(kind == Kind::invalidResponse ? "invalid response" : "invalid manifest"), kind(kind) {}
};

// Fetches the manifest's bytes; blocks the calling thread. Throws UpdateNoticeError or a transport error.
class UpdateManifestLoading {
public:
    virtual ~UpdateManifestLoading() = default;
    virtual std::string load(const std::string& url) const = 0;
};

// Tells the user about a newer release; nothing is downloaded or installed.
namespace UpdateNotice {

inline constexpr std::string_view automaticChecksDefaultsKey = "automaticUpdateChecksEnabled";

// The manifest's address, a build setting; empty when the build names no update host, and then no
// check runs at all.
std::string manifestURL();

// The user's switch for update checks: on unless a Boolean false is stored.
bool automaticChecksEnabled(const UserDefaults& defaults);

// Throws UpdateNoticeError::invalidManifest when a key is missing or of another type.
UpdateManifest decodeManifest(std::string_view json);

// Loads and reads the manifest and answers an offer only for a larger build that runs on this system
// and whose page is an https address on the manifest's own host. Every failure answers none.
std::optional<UpdateOffer> check(const UpdateManifestLoading& loader, const std::string& manifestURL,
                                 std::int64_t localBuild, const OperatingSystem::Version& currentSystem);
// check(), unless the user switched checks off: then none, without any network access.
std::optional<UpdateOffer> checkIfEnabled(const UpdateManifestLoading& loader, const UserDefaults& defaults,
                                          const std::string& manifestURL, std::int64_t localBuild,
                                          const OperatingSystem::Version& currentSystem);

}  // namespace UpdateNotice

}  // namespace velloran
