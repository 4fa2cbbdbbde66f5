#include "NotesSim/Editor/EditorLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unicode/utf16.h>

#include "NotesSim/Editor/ListMarkers.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

// NotesSim's guesses at Notes' geometry, in points.
constexpr double indentStep = 28;       // each indent level
constexpr double markerColumn = 24;     // a list marker before the text, right-aligned
constexpr double markerGap = 6;         // between a marker and the text
constexpr double checkboxColumn = 26;   // a checklist item's box before the text
constexpr double checkboxSize = 16;
constexpr double quoteBarWidth = 3;
constexpr double quoteInset = 14;       // from the quote bar to the text
constexpr double codeInset = 8;         // a monospaced block's padding on either side of its text
constexpr double tableCellPadding = 4;  // above and below a cell's line of text
constexpr double tabStop = 28;
constexpr double fileWidth = 240;       // a file attachment's chip
constexpr double fileHeight = 36;
constexpr double missingImageWidth = 200;  // a picture whose file cannot be read
constexpr double missingImageHeight = 120;
// A stored size outside these is drawn at the nearest of them.
constexpr double smallestSize = 4;
constexpr double largestSize = 144;

const TextFont bodyFont = EditorLayout::fontOf(ParsedRun{});

struct Unit {
    double width = 0;
    double height = 0;
    bool trail = false;  // the second half of a surrogate pair: drawn with the first
    bool tab = false;    // as wide as to the next tab stop
    bool space = false;
    bool wide = false;
    bool block = false;  // an attachment drawn as a box of its own
    const AttachmentLook* look = nullptr;
};

struct Placed {
    size_t line = 0;  // within the paragraph
    double x = 0;     // from the paragraph's text edge
    double width = 0;
    double height = 0;
};

// A line may break after a space, next to a wide character and around an attachment's box.
bool mayBreakBetween(const Unit& before, const Unit& after) {
    if (after.space) return false;
    return before.space || before.wide || after.wide || before.block || after.block;
}

// The size of an attachment's box on a line `available` wide, in a run's font.
void measureAttachment(Unit& unit, const AttachmentLook* look, const TextFont& font, double available) {
    using Kind = AttachmentLook::Kind;
    unit.look = look;
    if (!look) {
        unit.width = font.size / 2;
        return;
    }
    unit.block = look->kind != Kind::inlineText;
    switch (look->kind) {
        case Kind::image: {
            double width = look->pixelWidth > 0 && look->pixelHeight > 0 ? look->pixelWidth : missingImageWidth;
            double height = look->pixelWidth > 0 && look->pixelHeight > 0 ? look->pixelHeight : missingImageHeight;
            // Wider than the line: scaled down to its width.
            if (width > available) {
                height = height * available / width;
                width = available;
            }
            unit.width = width;
            unit.height = std::max(height, 1.0);
            return;
        }
        case Kind::table: {
            double rows = static_cast<double>(std::max<size_t>(look->cells.size(), 1));
            unit.width = available;
            unit.height = rows * (EditorLayout::lineHeight(bodyFont) + 2 * tableCellPadding);
            return;
        }
        case Kind::divider:
            unit.width = available;
            unit.height = EditorLayout::lineHeight(bodyFont);
            return;
        case Kind::inlineText:
            unit.width = 0;
            for (char32_t c : Unicode::codePoints(look->text)) unit.width += FontMetrics::advance(c, font);
            return;
        case Kind::file:
            unit.width = std::min(fileWidth, available);
            unit.height = fileHeight;
            return;
    }
}

EditorLayout::Decoration::Kind decorationKind(AttachmentLook::Kind kind) {
    using Kind = EditorLayout::Decoration::Kind;
    switch (kind) {
        case AttachmentLook::Kind::image: return Kind::image;
        case AttachmentLook::Kind::table: return Kind::table;
        case AttachmentLook::Kind::divider: return Kind::divider;
        case AttachmentLook::Kind::inlineText: return Kind::inlineText;
        case AttachmentLook::Kind::file: return Kind::file;
    }
    return Kind::file;
}

// A table's rows of cells in its box: as many columns as its longest row, of equal width.
std::vector<EditorLayout::TableCell> tableCells(const AttachmentLook& look, const SessionRect& frame) {
    size_t columns = 1;
    for (const auto& row : look.cells) columns = std::max(columns, row.size());
    double rowHeight = frame.height / static_cast<double>(std::max<size_t>(look.cells.size(), 1));
    double columnWidth = frame.width / static_cast<double>(columns);
    std::vector<EditorLayout::TableCell> out;
    for (size_t row = 0; row < look.cells.size(); ++row)
        for (size_t column = 0; column < columns; ++column)
            out.push_back({{frame.x + static_cast<double>(column) * columnWidth, frame.y + static_cast<double>(row) * rowHeight,
                            columnWidth, rowHeight},
                           column < look.cells[row].size() ? look.cells[row][column] : std::string()});
    return out;
}

}  // namespace

TextFont EditorLayout::fontOf(const ParsedRun& run) {
    SizedFont look = FontCatalogue::notesFont(run.styleType);
    bool bold = run.fontWeight == 1 || run.fontWeight == 3;
    bool italic = run.fontWeight == 2 || run.fontWeight == 3;
    TextFont font{.size = std::clamp(run.pointSize.value_or(look.size), smallestSize, largestSize)};
    if (!std::isfinite(font.size)) font.size = look.size;
    // A stored font name stands in for the style's face.
    if (run.fontName) {
        font.bold = bold || FontCatalogue::nameSaysBold(*run.fontName);
        font.italic = italic || FontCatalogue::nameSaysItalic(*run.fontName);
        font.monospaced = FontCatalogue::isMonospaced(*run.fontName);
    } else {
        font.bold = bold || look.face.weight >= FontWeight::semibold;
        font.italic = italic || look.face.italic;
        font.monospaced = look.face.monospaced;
    }
    return font;
}

double EditorLayout::lineHeight(const TextFont& font) { return std::round(font.size * 1.375); }

EditorLayout::EditorLayout(const EditorBuffer& body, SessionRect area, const AttachmentLooks& attachments,
                           std::optional<ParsedRun> endParagraph) {
    const auto& text = body.text();
    // Laid-out lines count their units as plain integers.
    int64_t length = body.length().value();
    cells_.resize(text.size() + 1);
    lineOf_.resize(text.size() + 1);
    ListMarkers markers;
    for (int64_t start = 0;;) {
        auto found = text.find(u'\n', static_cast<size_t>(start));
        int64_t end = found == std::u16string::npos ? length : static_cast<int64_t>(found);
        ParsedRun paragraph;
        if (start < length)
            paragraph = body.attributesAt(UTF16Offset(start));
        else if (endParagraph)
            paragraph = *endParagraph;
        else if (length > 0)
            paragraph = body.attributesAt(body.length() - 1_u16);
        layOutParagraph(body, start, end, paragraph, attachments, area, markers.next(paragraph));
        if (end == length) break;
        start = end + 1;
    }
}

void EditorLayout::layOutParagraph(const EditorBuffer& body, int64_t start, int64_t end, const ParsedRun& paragraph,
                                   const AttachmentLooks& attachments, SessionRect area, std::optional<std::string> marker) {
    using Kind = Decoration::Kind;
    const auto& text = body.text();
    TextFont paragraphFont = fontOf(paragraph);
    double styleHeight = lineHeight(paragraphFont);
    bool checklist = paragraph.checklistDone.has_value() || paragraph.styleType == StoredStyle::checklist;
    bool quoted = paragraph.blockQuote.value_or(0) != 0;
    bool code = !checklist && paragraph.styleType == StoredStyle::monospaced;
    if (checklist) marker.reset();

    double left = static_cast<double>(std::max<int64_t>(paragraph.indent, 0)) * indentStep;
    double quoteX = left;
    if (quoted) left += quoteBarWidth + quoteInset;
    double markerX = left;
    if (marker) left += markerColumn;
    double checkboxX = left;
    if (checklist) left += checkboxColumn;
    double codeX = left;
    if (code) left += codeInset;
    double available = std::max(area.width - left - (code ? codeInset : 0), checkboxColumn);

    // Each unit's size.
    auto count = static_cast<size_t>(end - start);
    std::vector<Unit> units(count);
    for (size_t i = 0; i < count;) {
        auto at = static_cast<size_t>(start) + i;
        char32_t c = text[at];
        size_t size = 1;
        if (U16_IS_LEAD(text[at]) && at + 1 < static_cast<size_t>(end) && U16_IS_TRAIL(text[at + 1])) {
            c = U16_GET_SUPPLEMENTARY(text[at], text[at + 1]);
            size = 2;
        }
        const ParsedRun& run = body.attributesAt(UTF16Offset(at));
        TextFont font = fontOf(run);
        Unit& unit = units[i];
        unit.height = lineHeight(font);
        if (c == U'\uFFFC') {
            const AttachmentLook* look = nullptr;
            if (run.attachmentID)
                if (auto found = attachments.find(*run.attachmentID); found != attachments.end()) look = &found->second;
            measureAttachment(unit, look, font, available);
        } else if (c == U'\t') {
            unit.tab = unit.space = true;
        } else {
            unit.width = FontMetrics::advance(c, font);
            unit.space = c == U' ' || c == U'\u00A0';
            unit.wide = Unicode::isWide(c);
        }
        if (size == 2) units[i + 1].trail = true;
        i += size;
    }

    // Greedy filling: a unit that would run past the line's end starts the next line, with the units
    // after the line's last break opportunity; a space may hang past the end.
    std::vector<Placed> placed(count);
    size_t line = 0;
    size_t lineFirst = 0;
    // The last break opportunity on the line; 0 is none, as a break always follows a first unit.
    size_t breakAt = 0;
    size_t previous = 0;
    double x = 0;
    for (size_t i = 0; i < count; ++i) {
        const Unit& unit = units[i];
        if (unit.trail) {
            placed[i] = placed[i - 1];
            continue;
        }
        if (i > lineFirst && mayBreakBetween(units[previous], unit)) breakAt = i;
        previous = i;
        double width = unit.tab ? tabStop - std::fmod(x, tabStop) : unit.width;
        if (x > 0 && x + width > available && !unit.space) {
            ++line;
            if (breakAt > lineFirst && breakAt < i) {
                double shift = placed[breakAt].x;
                for (size_t j = breakAt; j < i; ++j) {
                    placed[j].line = line;
                    placed[j].x -= shift;
                }
                x -= shift;
                lineFirst = breakAt;
            } else {
                x = 0;
                lineFirst = i;
            }
            breakAt = 0;
            // A word longer than a line breaks where it reaches the end.
            if (x > 0 && x + width > available) {
                ++line;
                x = 0;
                lineFirst = i;
            }
            if (unit.tab) width = tabStop - std::fmod(x, tabStop);
        }
        placed[i] = {line, x, width, unit.height};
        x += width;
    }

    // The lines' heights and tops.
    std::vector<double> heights(line + 1, styleHeight);
    for (const auto& each : placed) heights[each.line] = std::max(heights[each.line], each.height);
    double top = lines_.empty() ? area.y : lines_.back().top + lines_.back().height;
    size_t firstLine = lines_.size();
    for (size_t each = 0; each <= line; ++each) {
        lines_.push_back({start, top, heights[each]});
        top += heights[each];
    }
    for (size_t i = 0; i < count; ++i) {
        if (i == 0 || placed[i].line != placed[i - 1].line) lines_[firstLine + placed[i].line].start = start + static_cast<int64_t>(i);
        const Line& at = lines_[firstLine + placed[i].line];
        cells_[static_cast<size_t>(start) + i] = {area.x + left + placed[i].x, at.top, placed[i].width, at.height};
        lineOf_[static_cast<size_t>(start) + i] = firstLine + placed[i].line;
    }
    // The line feed, or the end of the text, stands after the last unit.
    const Line& last = lines_.back();
    if (count == 0) lines_.back().start = start;
    cells_[static_cast<size_t>(end)] = {area.x + left + x, last.top, 0, last.height};
    lineOf_[static_cast<size_t>(end)] = lines_.size() - 1;

    // What is drawn around the text.
    const Line& first = lines_[firstLine];
    double paragraphTop = first.top;
    double paragraphHeight = last.top + last.height - paragraphTop;
    // A marker or a box stands beside the first line's text, which sits at the line's bottom.
    double textTop = first.top + first.height - styleHeight;
    if (quoted) decorations_.push_back({.kind = Kind::quoteBar, .frame = {area.x + quoteX, paragraphTop, quoteBarWidth, paragraphHeight}, .unit = start});
    if (marker)
        decorations_.push_back({.kind = Kind::marker,
                                .frame = {area.x + markerX, textTop, markerColumn - markerGap, styleHeight},
                                .unit = start,
                                .font = paragraphFont,
                                .text = *marker});
    if (checklist)
        decorations_.push_back({.kind = Kind::checkbox,
                                .frame = {area.x + checkboxX + 1, textTop + (styleHeight - checkboxSize) / 2, checkboxSize, checkboxSize},
                                .unit = start,
                                .done = paragraph.checklistDone.value_or(0) != 0});
    if (code) {
        SessionRect frame{area.x + codeX, paragraphTop, area.width - codeX, paragraphHeight};
        // The block's lines in a row make one tinted box.
        auto before = std::find_if(decorations_.rbegin(), decorations_.rend(),
                                   [](const Decoration& each) { return each.kind == Kind::codeBackground; });
        if (before != decorations_.rend() && before->frame.x == frame.x && before->frame.y + before->frame.height == frame.y)
            before->frame.height += frame.height;
        else
            decorations_.push_back({.kind = Kind::codeBackground, .frame = frame, .unit = start});
    }
    for (size_t i = 0; i < count; ++i) {
        const AttachmentLook* look = units[i].look;
        if (!look) continue;
        const Line& at = lines_[firstLine + placed[i].line];
        SessionRect frame{area.x + left + placed[i].x, at.top + at.height - placed[i].height, placed[i].width, placed[i].height};
        Decoration decoration{.kind = decorationKind(look->kind),
                              .frame = frame,
                              .unit = start + static_cast<int64_t>(i),
                              .font = look->kind == AttachmentLook::Kind::table ? bodyFont
                                                                                 : fontOf(body.attributesAt(UTF16Offset(start) + UTF16Offset(i))),
                              .text = look->text};
        if (look->kind == AttachmentLook::Kind::table) decoration.cells = tableCells(*look, frame);
        decorations_.push_back(std::move(decoration));
    }
}

SessionRect EditorLayout::bounds(UTF16Range range) const {
    if (range.isEmpty()) {
        SessionRect caret = cells_[range.location.index()];
        caret.width = 0;
        return caret;
    }
    SessionRect first = cells_[range.location.index()];
    double left = first.x, top = first.y, right = first.x + first.width, bottom = first.y + first.height;
    for (size_t index = range.location.index() + 1; index < range.end().index(); ++index) {
        const auto& cell = cells_[index];
        left = std::min(left, cell.x);
        top = std::min(top, cell.y);
        right = std::max(right, cell.x + cell.width);
        bottom = std::max(bottom, cell.y + cell.height);
    }
    return {left, top, right - left, bottom - top};
}

UTF16Offset EditorLayout::caretOffset(SessionPoint point) const {
    size_t line = 0;
    for (size_t each = 0; each < lines_.size(); ++each)
        if (lines_[each].top <= point.y) line = each;
    size_t best = 0;
    double distance = std::numeric_limits<double>::infinity();
    for (size_t index = 0; index < cells_.size(); ++index) {
        // The second unit of a surrogate pair repeats the first's cell: no caret goes between them.
        if (lineOf_[index] != line || (index > 0 && cells_[index] == cells_[index - 1] && lineOf_[index - 1] == line)) continue;
        double away = std::abs(cells_[index].x - point.x);
        if (away < distance) {
            distance = away;
            best = index;
        }
    }
    return UTF16Offset(best);
}

UTF16Range EditorLayout::visibleRange(double top, double bottom) const {
    auto first = std::find_if(lines_.begin(), lines_.end(), [&](const Line& line) { return line.top + line.height > top; });
    auto end = std::find_if(first, lines_.end(), [&](const Line& line) { return line.top >= bottom; });
    if (first == end) return {UTF16Offset(first == lines_.end() ? static_cast<int64_t>(cells_.size()) - 1 : first->start), 0_u16};
    int64_t last = end == lines_.end() ? static_cast<int64_t>(cells_.size()) - 1 : end->start;
    return {UTF16Offset(first->start), UTF16Offset(last - first->start)};
}

std::optional<int64_t> EditorLayout::checkboxAt(SessionPoint point) const {
    // A little beside the box still hits it, as a finger's width would.
    constexpr double slack = 3;
    for (const auto& decoration : decorations_) {
        if (decoration.kind != Decoration::Kind::checkbox) continue;
        const auto& box = decoration.frame;
        if (point.x >= box.x - slack && point.x < box.x + box.width + slack && point.y >= box.y - slack &&
            point.y < box.y + box.height + slack)
            return decoration.unit;
    }
    return std::nullopt;
}

}  // namespace velloran
