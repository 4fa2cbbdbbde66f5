/*
 * Turns the two WeChat option enums into words and back. Each parser runs through the enum's
 * values and compares the text with what toString gives, so the words themselves stand only in the
 * switches.
 */
#include "PublishKit/PublishOptions.h"

namespace velloran {

std::string_view toString(WeChatLinkStyle style) {
    switch (style) {
        case WeChatLinkStyle::inlined: return "inline";
        case WeChatLinkStyle::footnote: return "footnote";
    }
    return {};
}

std::optional<WeChatLinkStyle> parseWeChatLinkStyle(std::string_view text) {
    // A new style must join this list too, or its word is given out but not read back.
    for (auto style : {WeChatLinkStyle::inlined, WeChatLinkStyle::footnote})
        if (toString(style) == text) return style;
    return std::nullopt;
}

std::string_view toString(WeChatImageMode mode) {
    switch (mode) {
        case WeChatImageMode::folder: return "folder";
        case WeChatImageMode::dataURI: return "dataURI";
        case WeChatImageMode::remote: return "remote";
    }
    return {};
}

std::optional<WeChatImageMode> parseWeChatImageMode(std::string_view text) {
    for (auto mode : {WeChatImageMode::folder, WeChatImageMode::dataURI, WeChatImageMode::remote})
        if (toString(mode) == text) return mode;
    return std::nullopt;
}

}  // namespace velloran
