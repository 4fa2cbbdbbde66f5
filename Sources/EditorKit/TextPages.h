#pragma once

#include <cstdint>
#include <string>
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

// Page `page` of `text`, which begins at `starts`, as a text node: `body` with that part of the text as
// its title, and its runs (over the whole text) cut to it.
ViewNode page(const ViewNode& body, std::u16string_view text, const std::vector<int64_t>& starts, size_t page);

// "第 N/M 页" of page `page` (from 0) of `count`.
std::string label(size_t page, size_t count);

}  // namespace velloran::TextPages
