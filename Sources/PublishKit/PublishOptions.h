#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// How links enter the publishing document, for every platform: the address in full-width parentheses
// after the link text, or a bracketed number with the addresses collected in a closing paragraph.
enum class WeChatLinkStyle { inlined, footnote };
std::string_view toString(WeChatLinkStyle style);
std::optional<WeChatLinkStyle> parseWeChatLinkStyle(std::string_view text);

// How the WeChat article carries its images: copied beside it, embedded, or pointed at a web address.
enum class WeChatImageMode { folder, dataURI, remote };
std::string_view toString(WeChatImageMode mode);
std::optional<WeChatImageMode> parseWeChatImageMode(std::string_view text);

// The options of one publishing run. A value made without arguments holds the standard set, the one
// used when a request brings no options of its own.
struct PublishOptions {
    // Headings whose whole sections are left out.
    std::vector<std::string> omitHeadings{"整理版"};
    // The WeChat style sheet and the card style of that name.
    std::string theme = "简洁";
    WeChatLinkStyle linkStyle = WeChatLinkStyle::inlined;
    WeChatImageMode imageMode = WeChatImageMode::folder;
    // Base address for images in the remote mode.
    std::string imageBaseURL;
    bool showPageNumbers = true;
    // Text of the closing card.
    std::string ending;
    // Number the posts of an X thread.
    bool numbered = false;
    // Limits of the card post, in characters and tags.
    int64_t titleLimit = 20;
    int64_t bodyLimit = 1000;
    int64_t tagLimit = 10;
    // Position of the chosen title among the card post's candidates, brought into the list's range.
    int64_t choice = 0;

    bool operator==(const PublishOptions&) const = default;
};

}  // namespace velloran
