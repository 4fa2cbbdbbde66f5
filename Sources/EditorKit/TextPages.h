#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Platform/UI/ViewNode.h"

namespace velloran::TextPages {

// A long text in a panel is drawn a page at a time, of about this many UTF-16 units ended at a line
// break where one is near: the whole of it would go to the screen with every redraw of any panel.
inline constexpr int64_t pageLength = 3000;

// Where each page of a text begins: a page ends after its last line break in its second half, else at
// its length (never inside a character).
std::vector<int64_t> starts(std::u16string_view text);

// The page of `text` from `start` to `end` as a text node: `body` with that part of the text as its
// title, and its runs (over the whole text) cut to it.
ViewNode part(const ViewNode& body, std::u16string_view text, int64_t start, int64_t end);

}  // namespace velloran::TextPages
