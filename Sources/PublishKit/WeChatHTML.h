#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "PublishKit/PublishDoc.h"
#include "PublishKit/PublishOptions.h"
#include "PublishKit/PublishOutput.h"

// The WeChat official-account article: one HTML fragment in which every element carries its look in a
// style attribute, taken from the theme's style sheet through a list of allowed properties.
namespace velloran::WeChatHTML {

// One selector of a rule group and the group's declarations, names lowercased, in source order.
struct CSSRule {
    std::string selector;
    std::vector<std::pair<std::string, std::string>> declarations;

    bool operator==(const CSSRule&) const = default;
};

// The properties an inline style may carry; any other is dropped.
const std::set<std::string, std::less<>>& allowed();

// Renders the article with the theme's style sheet and writes it to "公众号.html" in the folder. Throws
// the file system's error when the article cannot be written; images copied before stay.
PublishOutput write(const PublishDoc& doc, const PublishOptions& options, const std::filesystem::path& directory,
                    const std::optional<std::filesystem::path>& themes);

struct Rendered {
    std::string html;
    std::vector<std::string> notices;
    std::vector<std::filesystem::path> files;
};

// The fragment; with a folder, images of the folder mode are copied into its "images".
Rendered render(const PublishDoc& doc, std::string_view css, const PublishOptions& options,
                const std::optional<std::filesystem::path>& directory);

// Comments removed, malformed parts skipped; never fails.
std::vector<CSSRule> parse(std::string_view css);

// The allowed declarations of a "name: value; ..." text, as "name: value" joined by "; ".
std::string inlineStyle(std::string_view declarations);

// A unitless line height turned into whole pixels at the font size (16 when none or unreadable).
std::string pixelLineHeight(std::string_view value, const std::optional<std::string>& fontSize);

// The style attribute text for an element: the rules whose selector is exactly the tag, then the extra
// declarations over them, names sorted.
std::string styleText(std::string_view tag, const std::vector<CSSRule>& rules, std::string_view extra);

std::string tableHTML(const PublishBlock& table);

// The MIME type an image's file name suggests; "image/png" for anything unknown.
std::string mimeType(std::string_view name);

// "png", "jpg", "gif" or "heic" from the first bytes of the file.
std::optional<std::string> sniffExtension(const std::filesystem::path& path);

}  // namespace velloran::WeChatHTML
