/*
 * Gives the application its version texts and reads the build number from them, falling back to
 * 151 when the text does not parse.
 */
#include "App/AppPlatform.h"

#include "IPC/IPC.h"

namespace velloran {

BundleInfo BundleInfo::current() {
    constexpr std::string_view buildNumber = "151";
    return {std::string(IPC::appVersion), std::string(buildNumber)};
}

std::int64_t BundleInfo::build() const {
    constexpr std::int64_t unknownBuild = 151;
    if (!version || version->empty()) return unknownBuild;
    size_t digits = 0;
    try {
        auto build = std::stoll(*version, &digits, 10);
        // stoll stops at the first non-digit, so "152b" reads 3 of 4 characters and yields the
        // fallback.
        return digits == version->size() ? build : unknownBuild;
    } catch (const std::exception&) {
        return unknownBuild;
    }
}

}  // namespace velloran
