/*
 * Splits a long text into pages and cuts a node's title and runs to one of them: starts() gives
 * the offsets, which page() takes back with the same text.
 */
#include "EditorKit/TextPages.h"

#include <algorithm>

#include "Platform/Unicode.h"

namespace velloran::TextPages {

std::vector<int64_t> starts(std::u16string_view text) {
    std::vector<int64_t> found{0};
    auto length = static_cast<int64_t>(text.size());
    while (length - found.back() > pageLength) {
        // With 7000 units and one line feed, at 2800, the first page ends at 2801; the next finds
        // no feed from 4301 on and ends at 5801. A cut just after a leading surrogate moves back
        // by one, so the pair goes whole to the next page.
        int64_t end = found.back() + pageLength;
        auto lineEnd = text.rfind(u'\n', static_cast<size_t>(end - 1));
        if (lineEnd != std::u16string_view::npos && static_cast<int64_t>(lineEnd) >= end - pageLength / 2)
            end = static_cast<int64_t>(lineEnd) + 1;
        else if (auto unit = text[static_cast<size_t>(end - 1)]; unit >= 0xD800 && unit <= 0xDBFF)
            --end;
        found.push_back(end);
    }
    return found;
}

ViewNode page(const ViewNode& body, std::u16string_view text, const std::vector<int64_t>& starts, size_t index) {
    int64_t start = starts[index];
    int64_t end = index + 1 < starts.size() ? starts[index + 1] : static_cast<int64_t>(text.size());
    auto page = body;
    page.title = Unicode::fromUTF16(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    page.runs.clear();
    // Pages start at plain unit counts.
    UTF16Offset first(start), last(end);
    // Runs are clipped, then counted from the page's start: 2790 to 2810 on a page from 2801 to
    // 5801 becomes 0 to 9.
    for (const auto& run : body.runs) {
        UTF16Offset from = std::max(run.range.location, first);
        UTF16Offset to = std::min(run.range.end(), last);
        if (from >= to) continue;
        auto cut = run;
        cut.range = {from - first, to - from};
        page.runs.push_back(std::move(cut));
    }
    return page;
}

std::string label(size_t page, size_t count) {
    return "第 " + std::to_string(page + 1) + "/" + std::to_string(count) + " 页";
}

}  // namespace velloran::TextPages
