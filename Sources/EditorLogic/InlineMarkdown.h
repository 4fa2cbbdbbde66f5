#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// How one piece of text is drawn.
struct InlineStyle {
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strike = false;
    std::string link;  // the target as written; empty for none
    bool operator==(const InlineStyle&) const = default;
};

struct InlineSegment {
    std::string text;
    InlineStyle style;
    bool operator==(const InlineSegment&) const = default;
};

// Markdown read for its inline syntax only: strong and emphasis, code spans, strikethrough, links and
// autolinks. Block syntax (headings, lists, quotes) stays literal text, white space and line breaks
// stay as written, and a marker without its closing partner is text. Never fails.
namespace InlineMarkdown {

// The text in order, adjacent pieces of one style joined.
std::vector<InlineSegment> segments(std::string_view markdown);

}  // namespace InlineMarkdown

}  // namespace velloran
