#include "PublishKit/XHSPaginator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "Platform/HTMLEscape.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

using Kind = PublishBlock::Kind;

constexpr std::array<std::pair<XHSPage::Role, std::string_view>, 3> roleNames{{
    {XHSPage::Role::cover, "cover"},
    {XHSPage::Role::content, "content"},
    {XHSPage::Role::ending, "ending"},
}};

// Characters of one line of a paragraph, quote or heading.
int64_t stepOf(Kind kind, const XHSMetrics& metrics) {
    return std::max<int64_t>(kind == Kind::heading ? metrics.headingCharsPerLine : metrics.charsPerLine, 1);
}

// Running text is measured in tenths of a character: a line holds `stepOf` wide characters (Chinese, an
// emoji), and far more letters. Only ASCII counts as narrow, each character as wide as the widest
// glyphs the card fonts give it (their sans and serif alike), so that an estimate errs on the tall side.
constexpr int64_t wideTenths = 10;

int64_t tenthsOf(std::string_view character) {
    if (character.size() != 1) return wideTenths;
    char c = character[0];
    if (c == 'M' || c == 'W' || c == 'm' || c == 'w' || c == '@' || c == '%') return wideTenths;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 7;
    return 6;
}

int64_t widthOf(std::string_view text) {
    int64_t tenths = 0;
    Unicode::CharacterBoundaries boundaries(text);
    for (size_t offset = 0; offset < text.size();) {
        size_t next = boundaries.following(offset);
        tenths += tenthsOf(text.substr(offset, next - offset));
        offset = next;
    }
    return tenths;
}

int64_t linesOf(int64_t tenths, int64_t perLine) {
    auto width = std::max<int64_t>(tenths, wideTenths);
    auto step = std::max<int64_t>(perLine, 1) * wideTenths;
    return (width + step - 1) / step;
}

bool isTextBlock(const PublishBlock& block) { return block.kind == Kind::paragraph || block.kind == Kind::quote; }

// A paragraph, quote or heading of text `tenths` wide.
double textHeight(Kind kind, int64_t tenths, const XHSMetrics& metrics) {
    if (kind == Kind::heading)
        return metrics.headingHeight +
               metrics.headingLineHeight * static_cast<double>(linesOf(tenths, metrics.headingCharsPerLine) - 1);
    return metrics.lineHeight * static_cast<double>(linesOf(tenths, stepOf(kind, metrics)));
}

PublishBlock piece(Kind kind, std::string text) {
    PublishBlock block;
    block.kind = kind;
    block.html = HTMLEscape::textAndQuotes(text);
    block.text = std::move(text);
    return block;
}

bool endsSentence(std::string_view character) {
    return character == "。" || character == "！" || character == "？" || character == "!" || character == "?";
}

struct Split {
    // None when nothing of the block fits the room of a card that holds other blocks.
    std::optional<PublishBlock> head;
    std::optional<PublishBlock> rest;
};

// A block of that kind for each side of a cut at a byte offset; no rest when the cut is at the end.
Split cutAt(Kind kind, std::string_view text, size_t offset) {
    Split out{piece(kind, std::string(text.substr(0, offset))), std::nullopt};
    if (offset < text.size()) out.rest = piece(kind, std::string(text.substr(offset)));
    return out;
}

// The characters of a text from its start, as far as a cut may need to look.
struct Character {
    size_t end;  // byte offset after it
    // Tenths of the text up to and with it.
    int64_t tenths;
    // Part of a word or a web address: a run of them is drawn together and is not cut across cards.
    bool inWord;
    bool endsSentence;
};

// Whole lines of text that fit the room.
int64_t fittingLines(Kind kind, double room, const XHSMetrics& metrics) {
    auto line = stepOf(kind, metrics) * wideTenths;
    int64_t lines = 0;
    while (textHeight(kind, (lines + 1) * line, metrics) <= room) ++lines;
    return lines;
}

// The longest run of whole sentences that fits the room when it leaves no more than a quarter of the
// room's lines (at least one) empty; else as many characters as fit, cut where a line may break: never
// inside a word or a web address that a card can hold whole, which then moves whole to the next card.
// Only an empty card cuts where nothing breaks, never taking less than one character. Only the
// characters that can fit, and a card's more, are looked at, so a long text costs no more to split than
// a short one.
Split splitText(const PublishBlock& block, double room, bool cardEmpty, const XHSMetrics& metrics) {
    auto step = stepOf(block.kind, metrics);
    auto lines = fittingLines(block.kind, room, metrics);
    int64_t fitting = lines * step * wideTenths;
    int64_t wholeCard = fittingLines(block.kind, metrics.contentHeight, metrics) * step * wideTenths;

    std::string_view text = block.text;
    Unicode::CharacterBoundaries boundaries(text);
    std::vector<Character> characters;
    for (size_t offset = 0; offset < text.size() && (characters.empty() || characters.back().tenths <= fitting + wholeCard);) {
        size_t next = boundaries.following(offset);
        auto character = text.substr(offset, next - offset);
        bool inWord = character.size() == 1 && character[0] > ' ' && character[0] < 0x7F;
        int64_t before = characters.empty() ? 0 : characters.back().tenths;
        characters.push_back({next, before + tenthsOf(character), inWord, endsSentence(character)});
        offset = next;
    }
    size_t count = 0;
    while (count < characters.size() && characters[count].tenths <= fitting) ++count;
    if (count == characters.size() && characters.back().end == text.size()) return cutAt(block.kind, text, text.size());

    // A cut after the first `k` characters, inside a run of word characters only when the run is wider
    // than a whole card (or runs on past what was looked at).
    auto breaks = [&](size_t k) {
        if (!characters[k - 1].inWord || !characters[k].inWord) return true;
        size_t first = k, last = k;
        while (first > 0 && characters[first - 1].inWord) --first;
        while (last < characters.size() && characters[last].inWord) ++last;
        bool runsOn = last == characters.size() && characters.back().end < text.size();
        int64_t width = characters[last - 1].tenths - (first > 0 ? characters[first - 1].tenths : 0);
        return runsOn || width > wholeCard;
    };
    int64_t spareLines = std::max<int64_t>(lines / 4, 1);
    for (size_t k = count; k > 0; --k) {
        if (!characters[k - 1].endsSentence || !breaks(k)) continue;
        if (lines - linesOf(characters[k - 1].tenths, step) <= spareLines)
            return cutAt(block.kind, text, characters[k - 1].end);
        break;
    }
    for (size_t k = count; k > 0; --k)
        if (breaks(k)) return cutAt(block.kind, text, characters[k - 1].end);
    if (!cardEmpty) return {std::nullopt, std::nullopt};
    return cutAt(block.kind, text, characters[std::max<size_t>(count, 1) - 1].end);
}

// Code is drawn wrapping anywhere, so a line takes as many drawn lines as its columns need.
int64_t columnsOf(std::string_view character) {
    if (character == "\t") return 4;  // the style sheet's tab size
    return Unicode::isWideCharacter(character) ? 2 : 1;
}

std::vector<std::string_view> codeLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The byte offset after the characters of a code line that fit `columns`, and the columns they take.
std::pair<size_t, int64_t> codePrefix(std::string_view line, int64_t columns) {
    Unicode::CharacterBoundaries boundaries(line);
    size_t offset = 0;
    int64_t taken = 0;
    while (offset < line.size()) {
        size_t next = boundaries.following(offset);
        int64_t width = columnsOf(line.substr(offset, next - offset));
        if (taken + width > columns) break;
        taken += width;
        offset = next;
    }
    return {offset, taken};
}

int64_t drawnLines(std::string_view line, const XHSMetrics& metrics) {
    auto columns = codePrefix(line, INT64_MAX).second;
    auto perLine = std::max<int64_t>(metrics.codeColumns, 1);
    return std::max<int64_t>((columns + perLine - 1) / perLine, 1);
}

constexpr double codePadding = 24;

double codeHeight(int64_t drawn, const XHSMetrics& metrics) {
    return metrics.codeLineHeight * static_cast<double>(drawn) + codePadding;
}

// Whole lines while they fit, else the first line cut by columns, at least one character of it.
Split splitCode(const PublishBlock& block, double room, const XHSMetrics& metrics) {
    auto fitting = std::max<int64_t>(static_cast<int64_t>(std::floor((room - codePadding) / metrics.codeLineHeight)), 1);
    std::string_view text = block.text;
    auto lines = codeLines(text);
    size_t taken = 0;
    for (int64_t drawn = 0; taken < lines.size(); ++taken) {
        drawn += drawnLines(lines[taken], metrics);
        if (drawn > fitting) break;
    }
    if (taken > 0) {
        const auto& last = lines[taken - 1];
        auto end = static_cast<size_t>(last.data() + last.size() - text.data());
        Split out{piece(Kind::code, std::string(text.substr(0, end))), std::nullopt};
        // The line feed between the pieces goes with neither.
        if (taken < lines.size()) out.rest = piece(Kind::code, std::string(text.substr(end + 1)));
        return out;
    }
    auto cut = codePrefix(lines.front(), fitting * std::max<int64_t>(metrics.codeColumns, 1)).first;
    if (cut == 0) cut = Unicode::CharacterBoundaries(text).following(0);
    return cutAt(Kind::code, text, cut);
}

using Rows = std::vector<std::vector<std::string>>;

size_t columnCount(const Rows& rows) {
    size_t columns = 1;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    return columns;
}

// Characters of one line of a cell when the table has `columns` columns; a cell's text wraps anywhere.
int64_t cellCharacters(size_t columns, const XHSMetrics& metrics) {
    double text = metrics.textWidth / static_cast<double>(columns) - 2 * metrics.tableCellPadding - 1;
    return std::max<int64_t>(static_cast<int64_t>(std::floor(text / metrics.tableFontSize)), 1);
}

// Padding above and below a row's text, and the border between rows.
double rowFrame(const XHSMetrics& metrics) { return 2 * metrics.tableCellPadding + 1; }

double rowHeight(const std::vector<std::string>& row, int64_t perLine, const XHSMetrics& metrics) {
    int64_t lines = 1;
    // A cell's type is smaller, and its characters count whole.
    for (const auto& cell : row)
        lines = std::max(lines, linesOf(static_cast<int64_t>(Unicode::characterCount(cell)) * wideTenths, perLine));
    return metrics.tableLineHeight * static_cast<double>(lines) + rowFrame(metrics);
}

double tableHeight(const Rows& rows, const XHSMetrics& metrics) {
    auto perLine = cellCharacters(columnCount(rows), metrics);
    double height = 1;  // the table's outer border
    for (const auto& row : rows) height += rowHeight(row, perLine, metrics);
    return rows.empty() ? height + metrics.tableLineHeight + rowFrame(metrics) : height;
}

PublishBlock tablePiece(Rows rows) {
    PublishBlock block;
    block.kind = Kind::table;
    for (const auto& row : rows) {
        std::vector<std::string> html;
        for (const auto& cell : row) html.push_back(HTMLEscape::textAndQuotes(cell));
        block.cellHTML.push_back(std::move(html));
        if (!block.text.empty()) block.text += "\n";
        for (size_t i = 0; i < row.size(); ++i) block.text += (i ? " | " : "") + row[i];
    }
    block.cellText = std::move(rows);
    return block;
}

// Whole rows while they fit, else the first row with every cell cut at the lines that fit, at least one.
Split splitTable(const PublishBlock& block, double room, const XHSMetrics& metrics) {
    const Rows& rows = block.cellText;
    if (rows.empty()) return {block, std::nullopt};
    auto perLine = cellCharacters(columnCount(rows), metrics);
    double used = 1;
    size_t taken = 0;
    for (; taken < rows.size(); ++taken) {
        used += rowHeight(rows[taken], perLine, metrics);
        if (used > room) break;
    }
    if (taken > 0) {
        Split out{tablePiece(Rows(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(taken))), std::nullopt};
        if (taken < rows.size()) out.rest = tablePiece(Rows(rows.begin() + static_cast<ptrdiff_t>(taken), rows.end()));
        return out;
    }
    auto lines = std::max<int64_t>(
        static_cast<int64_t>(std::floor((room - 1 - rowFrame(metrics)) / metrics.tableLineHeight)), 1);
    auto keep = static_cast<size_t>(lines * perLine);
    std::vector<std::string> head, tail;
    for (const auto& cell : rows.front()) {
        head.push_back(Unicode::firstCharacters(cell, keep));
        tail.push_back(cell.substr(head.back().size()));
    }
    Rows rest(rows.begin() + 1, rows.end());
    rest.insert(rest.begin(), std::move(tail));
    return {tablePiece({std::move(head)}), tablePiece(std::move(rest))};
}

// The head of a block that fits the room, which must hold the smallest piece of it, and the rest; a
// block that cannot be split is all head.
Split estimatedSplit(const PublishBlock& block, double room, bool cardEmpty, const XHSMetrics& metrics) {
    switch (block.kind) {
        case Kind::paragraph:
        case Kind::quote:
        case Kind::heading: return splitText(block, room, cardEmpty, metrics);
        case Kind::code: return splitCode(block, room, metrics);
        case Kind::table: return splitTable(block, room, metrics);
        case Kind::image:
        case Kind::divider: break;
    }
    return {block, std::nullopt};
}

bool canSplit(const PublishBlock& block) { return block.kind != Kind::image && block.kind != Kind::divider; }

// The height of the smallest piece a block is split into: one line of text; the first line of code or
// row of a table, or one drawn line of it when that alone is taller than a card.
double estimatedSmallestPiece(const PublishBlock& block, const XHSMetrics& metrics) {
    double whole = metrics.contentHeight;
    switch (block.kind) {
        case Kind::paragraph:
        case Kind::quote:
        case Kind::heading: return textHeight(block.kind, wideTenths, metrics);
        case Kind::code: {
            double first = codeHeight(drawnLines(codeLines(block.text).front(), metrics), metrics);
            return first <= whole ? first : codeHeight(1, metrics);
        }
        case Kind::table: {
            if (block.cellText.empty()) return XHSPaginator::height(block, metrics);
            auto perLine = cellCharacters(columnCount(block.cellText), metrics);
            double first = 1 + rowHeight(block.cellText.front(), perLine, metrics);
            return first <= whole ? first : 1 + rowFrame(metrics) + metrics.tableLineHeight;
        }
        case Kind::image:
        case Kind::divider: break;
    }
    return XHSPaginator::height(block, metrics);
}

// Whether a text may be cut after the character that ends at `end`: not inside a word or a web address.
bool breaksAfter(std::string_view text, size_t end) {
    auto inWord = [](char c) { return c > ' ' && c < 0x7F; };
    return end == 0 || end >= text.size() || !inWord(text[end - 1]) || !inWord(text[end]);
}

// The sizes a card is filled with: what the card's browser draws of a block where it can say, else the
// estimate. A piece of a block split by what the browser drew is laid out again before it is placed, so
// that it is known to fit its room.
class Sizes {
public:
    Sizes(const XHSMetrics& metrics, DrawnBlocks* drawn) : metrics_(metrics), drawn_(drawn) {}

    double height(const PublishBlock& block) {
        if (auto drawn = drawnOf(block)) return drawn->height;
        return XHSPaginator::height(block, metrics_);
    }

    double smallestPiece(const PublishBlock& block) {
        auto drawn = drawnOf(block);
        if (!drawn || drawn->lines.empty() || !canSplit(block)) return estimatedSmallestPiece(block, metrics_);
        return drawn->lines.front().bottom;
    }

    Split split(const PublishBlock& block, double room, bool cardEmpty) {
        auto drawn = drawnOf(block);
        if (!drawn || drawn->lines.size() < 2) return estimatedSplit(block, room, cardEmpty, metrics_);
        Split out;
        switch (block.kind) {
            case Kind::paragraph:
            case Kind::quote:
            case Kind::heading: out = splitDrawnText(block, *drawn, room, cardEmpty); break;
            case Kind::code: out = splitDrawnCode(block, *drawn, room, cardEmpty); break;
            case Kind::table: out = splitDrawnTable(block, *drawn, room, cardEmpty); break;
            case Kind::image:
            case Kind::divider: return {block, std::nullopt};
        }
        // An empty card always takes a piece, or the block would wait for a card that never comes.
        if (!out.head && cardEmpty) return estimatedSplit(block, room, cardEmpty, metrics_);
        return out;
    }

private:
    std::optional<DrawnBlock> drawnOf(const PublishBlock& block) {
        if (!drawn_) return std::nullopt;
        return drawn_->drawn(block);
    }

    // The drawn lines whose foot is within the room.
    static size_t fittingLines(const DrawnBlock& drawn, double room) {
        size_t fitting = 0;
        while (fitting < drawn.lines.size() && drawn.lines[fitting].bottom <= room) ++fitting;
        return fitting;
    }

    // The first of the pieces that fits the room, with what is left of the block; the pieces are tried in
    // order, each as the browser draws it.
    template <typename Pieces>
    Split firstFitting(double room, bool cardEmpty, size_t fitting, Pieces&& piecesBefore) {
        std::optional<Split> last;
        for (size_t lines = fitting; lines >= 1; --lines) {
            auto candidate = piecesBefore(lines);
            if (!candidate || !candidate->head) continue;
            if (height(*candidate->head) <= room) return std::move(*candidate);
            last = std::move(candidate);
        }
        // Only an empty card, or one of headings alone, takes a piece that is taller than its room: the
        // first line of the block, where nothing smaller is drawn.
        if (cardEmpty) {
            if (auto one = piecesBefore(1)) return std::move(*one);
        }
        return {std::nullopt, std::nullopt};
    }

    // Cut before a drawn line, or after the last sentence end above it that leaves no more than a
    // quarter of the lines (at least one) empty.
    Split splitDrawnText(const PublishBlock& block, const DrawnBlock& drawn, double room, bool cardEmpty) {
        std::string_view text = block.text;
        return firstFitting(room, cardEmpty, fittingLines(drawn, room), [&](size_t lines) -> std::optional<Split> {
            if (lines >= drawn.lines.size()) return std::nullopt;
            size_t end = drawn.lines[lines].start;
            if (end == 0 || end > text.size()) return std::nullopt;
            size_t spare = std::max<size_t>(lines / 4, 1);
            Unicode::CharacterBoundaries boundaries(text);
            size_t cut = end;
            for (size_t line = lines; line-- > 0 && lines - (line + 1) <= spare;) {
                size_t after = 0;
                for (size_t offset = drawn.lines[line].start; offset < drawn.lines[line + 1].start;) {
                    size_t next = boundaries.following(offset);
                    if (endsSentence(text.substr(offset, next - offset)) && breaksAfter(text, next)) after = next;
                    offset = next;
                }
                if (after > 0) {
                    cut = after;
                    break;
                }
            }
            return cutAt(block.kind, text, cut);
        });
    }

    // Cut between lines of the code where one fits, else before a drawn line of the first.
    Split splitDrawnCode(const PublishBlock& block, const DrawnBlock& drawn, double room, bool cardEmpty) {
        std::string_view text = block.text;
        return firstFitting(room, cardEmpty, fittingLines(drawn, room), [&](size_t lines) -> std::optional<Split> {
            for (size_t line = lines; line >= 1 && line < drawn.lines.size(); --line) {
                size_t start = drawn.lines[line].start;
                if (start < 2 || start > text.size() || text[start - 1] != '\n') continue;
                // The line feed between the pieces goes with neither.
                return Split{piece(Kind::code, std::string(text.substr(0, start - 1))),
                             piece(Kind::code, std::string(text.substr(start)))};
            }
            if (lines >= drawn.lines.size()) return std::nullopt;
            size_t start = drawn.lines[lines].start;
            if (start == 0 || start > text.size()) return std::nullopt;
            return cutAt(Kind::code, text, start);
        });
    }

    // Whole rows; a first row taller than the room is cut by the estimate, as an empty card must take it.
    Split splitDrawnTable(const PublishBlock& block, const DrawnBlock& drawn, double room, bool cardEmpty) {
        const Rows& rows = block.cellText;
        size_t fitting = fittingLines(drawn, room);
        if (fitting == 0) return cardEmpty ? estimatedSplit(block, room, cardEmpty, metrics_) : Split{};
        return firstFitting(room, false, fitting, [&](size_t taken) -> std::optional<Split> {
            if (taken >= rows.size()) return std::nullopt;
            return Split{tablePiece(Rows(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(taken))),
                         tablePiece(Rows(rows.begin() + static_cast<ptrdiff_t>(taken), rows.end()))};
        });
    }

    const XHSMetrics& metrics_;
    DrawnBlocks* drawn_;
};

// The characters a block shows, for saying how much was left out.
size_t shownCharacters(const PublishBlock& block) {
    if (block.kind != Kind::table) return Unicode::characterCount(block.text);
    size_t count = 0;
    for (const auto& row : block.cellText)
        for (const auto& cell : row) count += Unicode::characterCount(cell);
    return count;
}

class Layout {
public:
    Layout(const XHSMetrics& metrics, size_t maxCards) : metrics_(metrics), maxCards_(maxCards) {}

    void place(PublishBlock block, double height) {
        heights_ += height;
        spaced_ += height + metrics_.blockGap;
        current_.push_back({std::move(block), height});
    }

    // The most a block placed next may take: of the card's measure, and of the page's content box with
    // the space below it.
    double room() const {
        return std::min(metrics_.contentHeight - heights_, metrics_.boxHeight - spaced_ - metrics_.blockGap);
    }
    // The room left below a block of `height` placed next.
    double roomBelow(double height) const {
        return std::min(metrics_.contentHeight - heights_ - height,
                        metrics_.boxHeight - spaced_ - height - 2 * metrics_.blockGap);
    }

    void closeCard() {
        if (current_.empty()) return;
        std::vector<PublishBlock> card;
        for (auto& placed : current_) card.push_back(std::move(placed.block));
        cards_.push_back(std::move(card));
        current_.clear();
        heights_ = spaced_ = 0;
    }

    // The headings that end the current card after other blocks, taken off it: what they head does not
    // start on this card, and they go with it. None when the card holds nothing else.
    std::vector<PublishBlock> takeTrailingHeadings() {
        auto first = current_.end();
        while (first != current_.begin() && std::prev(first)->block.kind == Kind::heading) --first;
        if (first == current_.begin()) return {};
        std::vector<PublishBlock> headings;
        for (auto it = first; it != current_.end(); ++it) {
            heights_ -= it->height;
            spaced_ -= it->height + metrics_.blockGap;
            headings.push_back(std::move(it->block));
        }
        current_.erase(first, current_.end());
        return headings;
    }

    bool cardEmpty() const { return current_.empty(); }
    bool onlyHeadings() const {
        return std::all_of(current_.begin(), current_.end(),
                           [](const Placed& placed) { return placed.block.kind == Kind::heading; });
    }
    bool full() const { return cards_.size() >= maxCards_; }

    std::vector<std::vector<PublishBlock>> finish() {
        closeCard();
        return std::move(cards_);
    }

private:
    struct Placed {
        PublishBlock block;
        double height;
    };

    const XHSMetrics& metrics_;
    size_t maxCards_;
    std::vector<std::vector<PublishBlock>> cards_;
    std::vector<Placed> current_;
    // The estimated heights on the current card, and those with the space below each.
    double heights_ = 0;
    double spaced_ = 0;
};

std::vector<XHSPage> finish(const std::vector<std::vector<PublishBlock>>& content, std::string_view ending) {
    std::vector<XHSPage> pages;
    pages.push_back({XHSPage::Role::cover, {}, 0, 0});
    for (const auto& card : content) pages.push_back({XHSPage::Role::content, card, 0, 0});
    if (!Unicode::trimWhiteSpace(ending).empty())
        pages.push_back({XHSPage::Role::ending, {piece(Kind::paragraph, std::string(ending))}, 0, 0});
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i].index = static_cast<int64_t>(i + 1);
        pages[i].total = static_cast<int64_t>(pages.size());
    }
    return pages;
}

}  // namespace

std::string_view toString(XHSPage::Role role) {
    for (const auto& [value, name] : roleNames)
        if (value == role) return name;
    return {};
}

std::optional<XHSPage::Role> parseXHSPageRole(std::string_view text) {
    for (const auto& [value, name] : roleNames)
        if (name == text) return value;
    return std::nullopt;
}

namespace XHSPaginator {

double height(const PublishBlock& block, const XHSMetrics& metrics) {
    switch (block.kind) {
        case Kind::heading:
        case Kind::paragraph:
        case Kind::quote: return textHeight(block.kind, widthOf(block.text), metrics);
        case Kind::code: {
            int64_t drawn = 0;
            for (const auto& line : codeLines(block.text)) drawn += drawnLines(line, metrics);
            return codeHeight(drawn, metrics);
        }
        // The card shows an image by its name, which a long name makes taller than the picture's room.
        case Kind::image:
            return std::max(metrics.imageHeight,
                            textHeight(Kind::paragraph, widthOf(block.text) + 3 * wideTenths, metrics));
        case Kind::divider: return metrics.lineHeight;
        case Kind::table: return tableHeight(block.cellText, metrics);
    }
    return metrics.lineHeight;
}

std::vector<XHSPage> pages(std::string_view, const std::vector<PublishBlock>& blocks, std::string_view ending,
                           const XHSMetrics& estimates, std::vector<std::string>& notices, DrawnBlocks* drawn) {
    // What the browser draws fills the whole content box; the space below the last block of a card may
    // reach past it, as it draws nothing.
    XHSMetrics metrics = estimates;
    if (drawn) {
        metrics.contentHeight = drawn->boxHeight();
        metrics.boxHeight = metrics.contentHeight + metrics.blockGap;
    }
    Sizes sizes(metrics, drawn);
    const double card = metrics.contentHeight;
    // A heading without text draws nothing, and would hold a card's room, or a card of its own.
    std::deque<PublishBlock> queue;
    for (const auto& block : blocks)
        if (block.kind != Kind::heading || !Unicode::trimWhiteSpace(block.text).empty()) queue.push_back(block);
    bool hasEnding = !Unicode::trimWhiteSpace(ending).empty();
    // The cover always comes first; the content cards take what is left.
    Layout layout(metrics, static_cast<size_t>(maxCards - 1));
    // Every pass places a block or a piece of one, or closes a card before placing it in the next, so
    // the cap is a guard against a fault, not a limit a note can reach.
    const size_t passCap = 8 * blocks.size() + 20;
    // `next` starts on the next card, and the headings that end this one go with it.
    auto startNextCard = [&](PublishBlock next) {
        auto headings = layout.takeTrailingHeadings();
        layout.closeCard();
        queue.push_front(std::move(next));
        for (auto it = headings.rbegin(); it != headings.rend(); ++it) queue.push_front(std::move(*it));
    };
    for (size_t pass = 0; !queue.empty() && !layout.full(); ++pass) {
        if (pass == passCap) {
            notices.push_back("内容太长，后面的部分没有放进卡片。");
            queue.clear();
            break;
        }
        PublishBlock block = std::move(queue.front());
        queue.pop_front();
        double h = sizes.height(block);

        if (block.kind == Kind::heading && !layout.cardEmpty()) {
            double keep = std::min(metrics.minAfterHeading, queue.empty() ? 0.0 : sizes.height(queue.front()));
            if (keep > layout.roomBelow(h)) {
                startNextCard(std::move(block));
                continue;
            }
        }
        double room = layout.room();
        if (h <= room) {
            layout.place(std::move(block), h);
            continue;
        }
        // What fits a card of its own moves there whole, except running text, which fills the room left,
        // and what follows headings that open the card, which it starts below them; so does what is
        // taller than a card, once the room holds a piece of it.
        bool whole = !canSplit(block) || (!isTextBlock(block) && h <= card && !layout.onlyHeadings()) ||
                     room < sizes.smallestPiece(block);
        if (whole && !layout.cardEmpty()) {
            startNextCard(std::move(block));
            continue;
        }
        // A card of its own for a block taller than a card that cannot be split; for the others the head
        // of a split, which always ends its card.
        // Below headings alone, as on an empty card, a piece starts even where nothing breaks.
        auto [head, rest] = sizes.split(block, room, layout.onlyHeadings());
        if (!head) {
            startNextCard(std::move(block));
            continue;
        }
        double headHeight = sizes.height(*head);
        layout.place(std::move(*head), headHeight);
        layout.closeCard();
        if (rest) queue.push_front(std::move(*rest));
    }
    auto content = layout.finish();
    bool endingFits = content.size() + 2 <= static_cast<size_t>(maxCards);
    if (!queue.empty()) {
        size_t left = 0;
        for (const auto& block : queue) left += shownCharacters(block);
        notices.push_back(fmt::format("卡片超过 {} 张，后面 {} 个字没有放进卡片。", maxCards, left));
    } else if (hasEnding && !endingFits) {
        notices.push_back(fmt::format("卡片超过 {} 张，结尾卡片没有放进去。", maxCards));
    }
    return finish(content, hasEnding && endingFits ? ending : std::string_view());
}

}  // namespace XHSPaginator
}  // namespace velloran
