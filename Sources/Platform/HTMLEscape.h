#pragma once

#include <string>
#include <string_view>

namespace velloran::HTMLEscape {

// "&" first, then "<" and ">" as character references: text between tags.
std::string text(std::string_view raw);
// The double quote too, for attribute values and text that may land in one; the apostrophe stays.
std::string textAndQuotes(std::string_view raw);

}  // namespace velloran::HTMLEscape
