/*
 * Maps platforms to names and back by scanning one table, and on top of that reads the word a user
 * types, which may also be "md".
 */
#include "PublishKit/PublishPlatform.h"

#include <array>
#include <utility>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// Keep the size equal to the rows: a spare element would pair the enum's first value with an empty
// name, and empty text would then parse as wechat.
constexpr std::array<std::pair<PublishPlatform, std::string_view>, 4> names{{
    {PublishPlatform::wechat, "wechat"},
    {PublishPlatform::xhs, "xhs"},
    {PublishPlatform::x, "x"},
    {PublishPlatform::markdown, "markdown"},
}};

}  // namespace

std::string_view toString(PublishPlatform platform) {
    for (const auto& [value, name] : names)
        if (value == platform) return name;
    return {};
}

std::optional<PublishPlatform> parsePublishPlatform(std::string_view text) {
    for (const auto& [value, name] : names)
        if (name == text) return value;
    return std::nullopt;
}

PublishPlatform publishPlatformFromArgument(std::string_view argument) {
    auto word = Unicode::trimWhiteSpace(argument);
    if (word == "md") return PublishPlatform::markdown;
    if (auto platform = parsePublishPlatform(word)) return *platform;
    throw VelloranError::invalidArgument("平台要用 wechat、xhs、x 或 md。");
}

}  // namespace velloran
