#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velloran {

// The look of a Xiaohongshu card: CSS values that the card page inserts as they are.
struct XHSStyle {
    std::string background = "#ffffff";
    std::string ink = "#222222";
    // Content headings, the quote bar, the cover mark.
    std::string accent = "#111111";
    // The page-number footer.
    std::string muted = "#888888";
    std::string codeBackground = "#f4f4f4";
    // The page's font-family list.
    std::string font = "\"PingFang SC\", sans-serif";

    bool operator==(const XHSStyle&) const = default;
};

// Publishing themes by name: a WeChat style sheet "wechat/<name>.css" and a card file
// "xhs/<name>.html", looked up in the user's theme folder, then in the "Themes" folder of the publishing
// resource bundle, then under the built-in theme's name there, and at last in values compiled in.
// Nothing here fails or writes.
namespace ThemeFiles {

// The theme every lookup falls back to.
inline constexpr std::string_view builtinTheme = "简洁";

// The publishing resource bundle, "Velloran_PublishKit.bundle".
std::filesystem::path bundle();

std::string wechatCSS(std::string_view name, const std::optional<std::filesystem::path>& userDirectory,
                      const std::filesystem::path& resourceBundle = bundle());

// Only the custom properties --bg, --ink, --accent, --muted, --code and --font of one file are read;
// each missing one keeps its built-in value.
XHSStyle xhsStyle(std::string_view name, const std::optional<std::filesystem::path>& userDirectory,
                  const std::filesystem::path& resourceBundle = bundle());

}  // namespace ThemeFiles
}  // namespace velloran
