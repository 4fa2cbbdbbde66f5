/*
 * Sizes a message, finds it a place beside the selection and shows it there in one reused panel.
 * The `show` overloads that take a snapshot end in the first one, handing it readers for the
 * selection's bounds and for the text nearby. That one checks the note, measures, places and fills
 * the panel, then checks again as the panel comes forward. The sizing and the drawn label share
 * the font and the margin, so a change to either has to reach both.
 */
#include "EditorKit/PanelHost.h"

#include <algorithm>

#include "Platform/UI/TextMetrics.h"

namespace velloran {

namespace {

constexpr double cornerRadius = 8;
// Between the message and the selection it stands beside.
constexpr double gap = 4;
constexpr double margin = PanelHost::margin;
const ViewFont messageFont{.size = PanelHost::fontSize};

ViewNode messageContent(const std::string& message, double width, double height) {
    auto label = View::text(message, {"wrapping"});
    label.font = messageFont;
    label.frame = UIRect{margin, margin, width - 2 * margin, height - 2 * margin};
    auto content = View::view({0, 0, width, height}, {std::move(label)});
    PanelChrome::decorate(content, cornerRadius);
    return content;
}

}  // namespace

SessionSize PanelHost::sizeFor(std::string_view message, double widest) {
    // The page's fonts and line breaking may carry a character to the next line where the measure
    // would not: one character's room to spare.
    constexpr double spare = fontSize;
    double longest = 0;
    // With `<=` an empty message still gets one turn; the last line's `end` is the size, so
    // `start` passes it and the loop ends.
    for (size_t start = 0; start <= message.size();) {
        auto end = std::min(message.find('\n', start), message.size());
        longest = std::max(longest, TextMetrics::width(message.substr(start, end - start), messageFont));
        start = end + 1;
    }
    // Within 360 a longest line of 100 gives 113 of text and a panel 137 wide; one of 500 is held
    // to 336. The outer max keeps the wrap width below from going negative.
    double textWidth = std::max(std::min(longest + spare, widest - 2 * margin), spare);
    auto lines = TextMetrics::wrappedLines(message, messageFont, textWidth - spare);
    return {textWidth + 2 * margin, static_cast<double>(lines) * lineHeight + 2 * margin};
}

PanelHost::PanelHost(PanelPlacement& placement)
    : placement_(placement),
      panel_(std::make_shared<PassivePanel>(UIRect{0, 0, widest, lineHeight + 2 * margin}, PassivePanel::floatingStyle)) {
    // Once added, the visible panel is kept clear of by the others, and its last request is
    // remembered so that `placeApart` can move it.
    placement_.add(panel_);
}

void PanelHost::show(const std::string& message, const std::function<void()>& unchanged,
                     const std::function<SessionRect()>& selectionBounds, PanelPlacement::Side side,
                     const std::function<std::vector<SessionRect>(double reach)>& textNear) {
    unchanged();
    PanelPlacement::Beside beside{selectionBounds(), sizeFor(message, widest), gap, side};
    if (textNear) beside.text = textNear(beside.size.height + gap);
    auto frame = placement_.placeBeside(*panel_, beside);
    // A screen narrower than the panel: the lines wrap within what it has.
    if (frame.width < beside.size.width) {
        // More lines make the panel higher, so its place is sought again, and the new request
        // replaces the remembered one.
        beside.size = sizeFor(message, frame.width);
        frame = placement_.placeBeside(*panel_, beside);
    }
    // Built from the frame, not the requested size, as the placement may also have cut the height.
    panel_->setContent([content = messageContent(message, frame.width, frame.height)] { return content; });
    message_ = message;
    // Counted before the second check: a show which fails there has still replaced the message and
    // the count.
    ++shows_;
    panel_->orderFrontChecked(unchanged);
}

void PanelHost::show(const std::string& message, const EditorSnapshot& snapshot, const std::function<void()>& unchanged,
                     PanelPlacement::Side side) {
    show(
        message, unchanged, [&] { return snapshot.sessionBounds(snapshot.selection); }, side,
        [&](double reach) { return textAround(snapshot, reach); });
}

void PanelHost::show(const std::string& message, const EditorSnapshot& snapshot, NotesAX& notesAX,
                     PanelPlacement::Side side) {
    show(message, snapshot, [&] { notesAX.checked(snapshot, true); }, side);
}

std::vector<SessionRect> PanelHost::textAround(const EditorSnapshot& snapshot, double reach, double room) {
    // At most this many lines on either side: lines too small to fill the reach are not worth more reads.
    constexpr int linesMeasured = 8;
    auto units = snapshot.text.units();
    auto size = UTF16Offset(static_cast<int64_t>(units.size()));
    auto start = std::clamp(snapshot.selection.location, 0_u16, size).index();
    auto end = std::clamp(snapshot.selection.end(), 0_u16, size).index();
    // In "ab\ncd" a selection of 0 to 3 ends at 2 here; otherwise `lineEnd` would take in "cd"
    // too.
    if (end > start && units[end - 1] == u'\n') --end;
    auto lineStart = [&](size_t at) {
        size_t feed = at == 0 ? std::u16string_view::npos : units.rfind(u'\n', at - 1);
        return feed == std::u16string_view::npos ? size_t{0} : feed + 1;
    };
    auto lineEnd = [&](size_t at) { return std::min(units.find(u'\n', at), units.size()); };
    auto blank = [&](size_t from, size_t to) {
        return units.substr(from, to - from).find_first_not_of(u" \t\u3000") == std::u16string_view::npos;
    };
    auto bounds = [&](size_t from, size_t to) -> std::optional<SessionRect> {
        try {
            return snapshot.sessionBounds({UTF16Offset(static_cast<int64_t>(from)), UTF16Offset(static_cast<int64_t>(to - from))});
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    std::vector<SessionRect> text;
    size_t first = lineStart(start);
    size_t last = lineEnd(end);
    auto paragraph = bounds(blank(first, last) ? start : first, blank(first, last) ? end : last);
    if (!paragraph) return text;
    // Of a paragraph that wraps, the rows that hold the selection are its own; the rows above and below
    // them are text around it like any other line.
    const double top = paragraph->y;
    const double bottom = paragraph->y + paragraph->height;
    auto selected = bounds(start, end);
    double rowsTop = selected ? std::max(top, selected->y) : top;
    double rowsBottom = selected ? std::min(bottom, selected->y + selected->height) : bottom;
    // Selection bounds without height, or outside the paragraph, leave no rows between: the whole
    // paragraph then counts as the selection's.
    if (rowsBottom <= rowsTop) {
        rowsTop = top;
        rowsBottom = bottom;
    }
    // A paragraph from 100 to 160 with the selection at 120 to 140 gives three areas, and just the
    // middle one gets `room`.
    text.push_back({paragraph->x, rowsTop, paragraph->width + room, rowsBottom - rowsTop});
    if (top < rowsTop) text.push_back({paragraph->x, top, paragraph->width, rowsTop - top});
    if (bottom > rowsBottom) text.push_back({paragraph->x, rowsBottom, paragraph->width, bottom - rowsBottom});
    // A blank line is measured by its line feed, and reads nothing.
    for (size_t from = first, count = 0; from > 0 && count < linesMeasured; ++count) {
        size_t feed = from - 1;
        from = lineStart(feed);
        bool isBlank = blank(from, feed);
        auto line = isBlank ? bounds(feed, feed + 1) : bounds(from, feed);
        // Lines are walked outwards, so the first one past the reach ends the search; blank ones
        // count towards the limit too.
        if (!line || line->y + line->height <= top - reach) break;
        if (!isBlank) text.push_back(*line);
    }
    for (size_t to = last, count = 0; to < units.size() && count < linesMeasured; ++count) {
        size_t from = to + 1;
        to = lineEnd(from);
        bool isBlank = blank(from, to);
        // It has no line feed to measure, and `to + 1` would lie past the text.
        if (isBlank && to == units.size()) break;  // the empty end of the note
        auto line = isBlank ? bounds(to, to + 1) : bounds(from, to);
        if (!line || line->y >= bottom + reach) break;
        if (!isBlank) text.push_back(*line);
    }
    return text;
}

}  // namespace velloran
