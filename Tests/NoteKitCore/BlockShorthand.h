#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"

// Short forms for the documents that tests expect.
namespace velloran {

inline constexpr Style bold{.bold = true};
inline constexpr Style italic{.italic = true};
inline constexpr Style underline{.underline = true};
inline constexpr Style strike{.strike = true};

inline Inline text(std::string value, Style style = {}) { return TextInline{std::move(value), style}; }
inline Block paragraph(Inlines inlines) { return ParagraphBlock{std::move(inlines)}; }
// The short forms that the block tables use: a paragraph of inlines, or of one plain text.
inline Block para(Inlines inlines) { return paragraph(std::move(inlines)); }
inline Block para(std::string value) { return paragraph({text(std::move(value))}); }
inline ListItem item(std::string value, std::vector<ListItem> children = {}) {
    return {{text(std::move(value))}, std::move(children)};
}
inline CheckItem check(bool done, std::string value, int64_t indent) { return {done, {text(std::move(value))}, indent}; }

}  // namespace velloran
