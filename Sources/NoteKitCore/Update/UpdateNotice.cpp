/*
 * Decides whether a newer release is offered, from a JSON manifest that a loader fetches.
 * checkIfEnabled() consults the stored switch and then hands over to check(), which decodes the
 * manifest and tests build number, minimum system and page host in turn. The first test that fails
 * ends the check with no offer. No state is kept between checks.
 */
#include "NoteKitCore/Update/UpdateNotice.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <vector>

#include "Platform/WebURL.h"

#ifndef VELLORAN_UPDATE_MANIFEST_URL
#define VELLORAN_UPDATE_MANIFEST_URL ""
#endif

namespace velloran::UpdateNotice {

namespace {

// The running system must be at least the manifest's minimum: "major.minor" or "major.minor.patch",
// each part decimal digits.
bool minimumSystemIsCompatible(std::string_view text, const OperatingSystem::Version& running) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    // A patch left out stays 0, so "14.2" asks for 14.2.0.
    int numbers[3] = {0, 0, 0};
    for (size_t i = 0; i < parts.size(); ++i) {
        auto part = parts[i];
        if (part.empty()) return false;
        // from_chars would take a leading minus sign, so the digits are checked beforehand; a
        // number too large for int is left for it to refuse.
        for (char c : part)
            if (c < '0' || c > '9') return false;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), numbers[i]);
        if (error != std::errc() || end != part.data() + part.size()) return false;
    }
    // The first part that differs decides: a running 15.0 meets a minimum of 14.6, as 14 < 15 and
    // the minor numbers are not looked at.
    if (running.major != numbers[0]) return numbers[0] < running.major;
    if (running.minor != numbers[1]) return numbers[1] < running.minor;
    return running.patch >= numbers[2];
}

bool pageIsOnUpdateHost(const std::string& pageURL, const std::string& manifestURL) {
    auto manifest = WebURL::parse(manifestURL);
    if (!manifest || manifest->host.empty()) return false;
    // The slash closes the host, so a longer host name that merely begins with the manifest's does
    // not match.
    if (pageURL.rfind("https://" + manifest->host + "/", 0) != 0) return false;
    auto page = WebURL::parse(pageURL);
    return page && page->scheme == "https";
}

}  // namespace

std::string manifestURL() { return VELLORAN_UPDATE_MANIFEST_URL; }

bool automaticChecksEnabled(const UserDefaults& defaults) {
    return defaults.boolean(automaticChecksDefaultsKey).value_or(true);
}

UpdateManifest decodeManifest(std::string_view json) {
    // With exceptions off, malformed JSON gives a discarded value, which is no object, so the
    // first text() call below throws invalidManifest for it.
    auto document = nlohmann::json::parse(json, nullptr, false);
    auto text = [&](const char* key) {
        if (!document.is_object() || !document.contains(key) || !document[key].is_string())
            throw UpdateNoticeError(UpdateNoticeError::Kind::invalidManifest);
        return document[key].get<std::string>();
    };
    UpdateManifest manifest;
    manifest.version = text("version");
    const auto& build = document.contains("build") ? document["build"] : nlohmann::json();
    // An integer beyond INT64_MAX is parsed as unsigned and would turn negative in the conversion
    // below. A value such as 12.0 is floating-point and is refused as well.
    if (!build.is_number_integer() || (build.is_number_unsigned() && build.get<std::uint64_t>() > INT64_MAX))
        throw UpdateNoticeError(UpdateNoticeError::Kind::invalidManifest);
    manifest.build = build.get<std::int64_t>();
    manifest.minimumSystem = text("minimumSystem");
    manifest.pageURL = text("pageURL");
    manifest.notes = text("notes");
    return manifest;
}

std::optional<UpdateOffer> check(const UpdateManifestLoading& loader, const std::string& manifestURL,
                                 std::int64_t localBuild, const OperatingSystem::Version& currentSystem) {
    UpdateManifest manifest;
    try {
        manifest = decodeManifest(loader.load(manifestURL));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An equal build is no update: with 120 running, the manifest has to name at least 121.
    if (localBuild >= manifest.build) return std::nullopt;
    if (!minimumSystemIsCompatible(manifest.minimumSystem, currentSystem)) return std::nullopt;
    if (!pageIsOnUpdateHost(manifest.pageURL, manifestURL)) return std::nullopt;
    return UpdateOffer{manifest.version, manifest.pageURL};
}

std::optional<UpdateOffer> checkIfEnabled(const UpdateManifestLoading& loader, const UserDefaults& defaults,
                                          const std::string& manifestURL, std::int64_t localBuild,
                                          const OperatingSystem::Version& currentSystem) {
    if (!automaticChecksEnabled(defaults)) return std::nullopt;
    return check(loader, manifestURL, localBuild, currentSystem);
}

}  // namespace velloran::UpdateNotice
