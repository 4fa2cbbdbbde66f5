#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// A card post written by a language model.
struct XHSDraft {
    // Candidate titles; at least one when read by XHSJSON::parse.
    std::vector<std::string> titles;
    // Not empty when read by XHSJSON::parse.
    std::string body;
    std::vector<std::string> tags;

    bool operator==(const XHSDraft&) const = default;
};

namespace XHSJSON {

// The model's reply, which must be one JSON object and nothing else once trimmed: its "titles" and
// "tags" arrays (elements as text, trimmed, blanks dropped) and its "body" string (trimmed). Throws
// INVALID_ARGUMENT "小红书文案没有返回 JSON。" for anything but an object, and "小红书文案没有返回标题和正文。"
// when no title or no body is left.
XHSDraft parse(std::string_view reply);

}  // namespace XHSJSON
}  // namespace velloran
