#pragma once

#include <optional>
#include <string_view>

namespace velloran {

// The targets a note can be published for.
enum class PublishPlatform { wechat, xhs, x, markdown };

// "wechat", "xhs", "x", "markdown".
std::string_view toString(PublishPlatform platform);
// Exactly the four names of toString.
std::optional<PublishPlatform> parsePublishPlatform(std::string_view text);
// The word a user types: trimmed, then "wechat", "xhs", "x", "md" or "markdown", case included.
// Throws INVALID_ARGUMENT for anything else.
PublishPlatform publishPlatformFromArgument(std::string_view argument);

}  // namespace velloran
