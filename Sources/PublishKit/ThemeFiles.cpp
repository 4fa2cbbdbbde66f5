/*
 * Finds a theme's style by name: the WeChat CSS as a whole text, the card style as single values
 * picked out of an HTML file. Both take the first file that can be used, from the user's folder,
 * then the bundle under that name, then the bundle's built-in theme. When there is none, the CSS
 * comes from a constant here and the card style keeps the defaults of XHSStyle.
 */
#include "PublishKit/ThemeFiles.h"

#include "Platform/FileContents.h"
#include "Platform/Unicode.h"
#include "PublishKit/ThemeNames.h"

namespace velloran::ThemeFiles {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view builtinCSS =
    "h1 { font-size: 22px; color: #222222; } p { font-size: 16px; color: #333333; line-height: 1.8; } "
    "pre { white-space: pre-wrap; }";

// Theme names come from socket clients and are joined into paths: one that could leave the theme
// folder, or name a hidden file, names no theme.
bool isThemeName(std::string_view name) {
    // A NUL would end the path early in a system call and cut off the extension that is added
    // after the name.
    return !name.starts_with('.') && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> read(const fs::path& path) {
    auto text = FileContents::read(path, ThemeNames::largestFile);
    // Text that is not UTF-8 counts as a missing file, so the lookup moves on to the next place.
    if (!text || !Unicode::isValidUTF8(*text)) return std::nullopt;
    return text;
}

std::optional<std::string> userFile(const std::optional<fs::path>& userDirectory, std::string_view name,
                                    std::string_view folder, std::string_view extension) {
    if (!userDirectory || !isThemeName(name)) return std::nullopt;
    return read(*userDirectory / folder / (std::string(name) + std::string(extension)));
}

// The file of that theme in the bundle, else the built-in theme's.
std::optional<std::string> bundled(const fs::path& resourceBundle, std::string_view name, std::string_view folder,
                                   std::string_view extension) {
    auto themes = resourceBundle / "Themes" / folder;
    // A refused name skips only this step and still gets the built-in theme below.
    if (isThemeName(name))
        if (auto text = read(themes / (std::string(name) + std::string(extension)))) return text;
    return read(themes / (std::string(builtinTheme) + std::string(extension)));
}

// The value of the first "<property>:" up to the next ";", trimmed; none when empty or unterminated.
std::optional<std::string> variable(std::string_view text, std::string_view property) {
    // The colon must follow at once, so "--bg" does not match "--bg-soft:". In "--bg: #fff;" the
    // value starts at 5 and ends before the ";" at 10, which trims to "#fff".
    auto at = text.find(std::string(property) + ":");
    if (at == std::string_view::npos) return std::nullopt;
    auto start = at + property.size() + 1;
    auto end = text.find(';', start);
    if (end == std::string_view::npos) return std::nullopt;
    auto value = Unicode::trimWhiteSpace(text.substr(start, end - start));
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace

fs::path bundle() { return ThemeNames::bundle(); }

std::string wechatCSS(std::string_view name, const std::optional<fs::path>& userDirectory,
                      const fs::path& resourceBundle) {
    if (auto text = userFile(userDirectory, name, "wechat", ".css")) return *text;
    if (auto text = bundled(resourceBundle, name, "wechat", ".css")) return *text;
    return std::string(builtinCSS);
}

XHSStyle xhsStyle(std::string_view name, const std::optional<fs::path>& userDirectory, const fs::path& resourceBundle) {
    auto text = userFile(userDirectory, name, "xhs", ".html");
    if (!text) text = bundled(resourceBundle, name, "xhs", ".html");
    XHSStyle style;
    if (!text) return style;
    // Each property is looked up by itself, so one the file lacks keeps its default. It is not
    // filled in from the bundle when the text is the user's file.
    for (auto [property, field] : {std::pair{"--bg", &XHSStyle::background}, std::pair{"--ink", &XHSStyle::ink},
                                   std::pair{"--accent", &XHSStyle::accent}, std::pair{"--muted", &XHSStyle::muted},
                                   std::pair{"--code", &XHSStyle::codeBackground}, std::pair{"--font", &XHSStyle::font}})
        if (auto value = variable(*text, property)) style.*field = *value;
    return style;
}

}  // namespace velloran::ThemeFiles
