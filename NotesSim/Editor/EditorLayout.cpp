#include "NotesSim/Editor/EditorLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unicode/utf16.h>

#include "Platform/Unicode.h"

namespace velloran {

namespace {

// NotesSim's guess at Notes' line heights, in points.
double lineHeight(const ParsedRun& run) {
    if (run.styleType == StoredStyle::title) return 30;
    if (run.styleType == StoredStyle::heading) return 24;
    if (run.styleType == StoredStyle::subheading) return 20;
    return 18;
}

struct Placed {
    size_t line;
    double x;
    double width;
};

}  // namespace

EditorLayout::EditorLayout(const EditorBuffer& body, SessionRect area) {
    const auto& text = body.text();
    std::vector<Placed> placed;
    std::vector<double> heights{lineHeight(body.length() > 0 ? body.attributesAt(0) : ParsedRun{})};
    size_t line = 0;
    double x = 0;
    for (size_t index = 0; index < text.size();) {
        char32_t c = text[index];
        size_t units = 1;
        if (U16_IS_LEAD(text[index]) && index + 1 < text.size() && U16_IS_TRAIL(text[index + 1])) {
            c = U16_GET_SUPPLEMENTARY(text[index], text[index + 1]);
            units = 2;
        }
        double height = lineHeight(body.attributesAt(static_cast<int64_t>(index)));
        double width = c == U'\n' ? 0 : (Unicode::isWide(c) ? 2 : 1) * cellWidth;
        if (x > 0 && x + width > area.width) {
            ++line;
            x = 0;
            heights.push_back(height);
        }
        heights[line] = std::max(heights[line], height);
        for (size_t unit = 0; unit < units; ++unit) placed.push_back({line, x, width});
        x += width;
        if (c == U'\n') {
            ++line;
            x = 0;
            heights.push_back(index + 1 < text.size() ? lineHeight(body.attributesAt(static_cast<int64_t>(index + 1)))
                                                      : height);
        }
        index += units;
    }
    placed.push_back({line, x, 0});

    std::vector<double> tops{area.y};
    for (size_t i = 1; i < heights.size(); ++i) tops.push_back(tops.back() + heights[i - 1]);
    for (const auto& cell : placed)
        cells_.push_back({area.x + cell.x, tops[cell.line], cell.width, heights[cell.line]});
}

SessionRect EditorLayout::bounds(UTF16Range range) const {
    if (range.length == 0) {
        SessionRect caret = cells_[static_cast<size_t>(range.location)];
        caret.width = 0;
        return caret;
    }
    SessionRect first = cells_[static_cast<size_t>(range.location)];
    double left = first.x, top = first.y, right = first.x + first.width, bottom = first.y + first.height;
    for (int64_t index = range.location + 1; index < range.end(); ++index) {
        const auto& cell = cells_[static_cast<size_t>(index)];
        left = std::min(left, cell.x);
        top = std::min(top, cell.y);
        right = std::max(right, cell.x + cell.width);
        bottom = std::max(bottom, cell.y + cell.height);
    }
    return {left, top, right - left, bottom - top};
}

int64_t EditorLayout::caretOffset(SessionPoint point) const {
    double lineTop = cells_.front().y;
    for (const auto& cell : cells_)
        if (cell.y <= point.y) lineTop = std::max(lineTop, cell.y);
    size_t best = 0;
    double distance = std::numeric_limits<double>::infinity();
    for (size_t index = 0; index < cells_.size(); ++index) {
        // The second unit of a surrogate pair repeats the first's cell: no caret goes between them.
        if (cells_[index].y != lineTop || (index > 0 && cells_[index] == cells_[index - 1])) continue;
        double away = std::abs(cells_[index].x - point.x);
        if (away < distance) {
            distance = away;
            best = index;
        }
    }
    return static_cast<int64_t>(best);
}

}  // namespace velloran
