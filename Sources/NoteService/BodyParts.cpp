/*
 * Groups blocks into consecutive parts by their rendered size. split() first sends each block
 * through appendFitting(), which calls halved() again and again until a piece fits or cannot be
 * cut, then packs the pieces in order into parts. halved() chooses the cut by block kind:
 * containers divide between their entries, inline text goes through halvedInlines() and
 * bestPlace(), code through halvedCode(). Whether something fits is judged only with the caller's
 * size function, while the cut places are chosen by bytes of raw text or by number of entries.
 */
#include "NoteService/BodyParts.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran::BodyParts {

namespace {

// Where a text may be cut, from the best place to the last resort.
enum class Cut { character, word, line, sentence };

bool endsSentence(char32_t c) {
    return c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == U'…' || c == U'!' || c == U'?' || c == U';';
}
// A full stop of Latin text ends a sentence only with the blank after it.
bool endsSentenceBeforeBlank(char32_t c) { return endsSentence(c) || c == U'.' || c == U':'; }
bool closesQuote(char32_t c) {
    return c == U'”' || c == U'’' || c == U'」' || c == U'』' || c == U'）' || c == U')' || c == U'"' || c == U'\'';
}

// A place to cut one text run of an inline list: before byte `offset` of the run `index`.
struct Place {
    size_t index = 0;
    size_t offset = 0;
    size_t at = 0;  // bytes of text before it, over the whole list
};

// The best place to cut the texts: of the best kind the texts offer, the one nearest their middle. None
// at their very start or end.
std::optional<Place> bestPlace(const std::vector<std::string_view>& texts) {
    size_t total = 0;
    for (auto text : texts) total += text.size();
    // Fewer than two bytes cannot leave text on both sides of a cut.
    if (total < 2) return std::nullopt;
    const size_t middle = total / 2;
    std::optional<Place> best;
    Cut bestKind = Cut::character;
    // The order of the Cut enumerators is the ranking: a better kind wins at any distance from the
    // middle, and between equals the earlier place stays. In 100 bytes, a sentence end at 10 beats
    // a space at 49.
    auto consider = [&](Place place, Cut kind) {
        if (place.at == 0 || place.at >= total) return;
        auto distance = [&](const Place& p) { return p.at > middle ? p.at - middle : middle - p.at; };
        if (!best || kind > bestKind || (kind == bestKind && distance(place) < distance(*best))) {
            best = place;
            bestKind = kind;
        }
    };
    size_t before = 0;
    for (size_t index = 0; index < texts.size(); ++index) {
        std::string_view text = texts[index];
        // The two characters before c, `last` being the older, so that a blank can look past a
        // closing quote to the mark inside it. Both start again at 0 in each run.
        char32_t previous = 0, last = 0;
        for (size_t at = 0; at < text.size();) {
            auto [c, next] = Unicode::decodeCodePoint(text, at);
            char32_t following = next < text.size() ? Unicode::decodeCodePoint(text, next).first : 0;
            // The cut falls after c, so a sentence mark, line break or blank stays with the first
            // half.
            Place place{index, next, before + next};
            // A closing quote belongs to its sentence: in 好。」 the mark is passed over because 」
            // follows, and the cut comes after 」. Latin text is cut at the blank instead: after
            // "go. " the previous character is the full stop, after "go.\" " it is the quote and
            // `last` is the full stop. The stop in 3.14 has no blank after it and offers no place.
            bool closed = endsSentence(c) || (closesQuote(c) && endsSentence(previous));
            if (closed && !closesQuote(following)) consider(place, Cut::sentence);
            else if (Unicode::isWhiteSpace(c) && endsSentenceBeforeBlank(closesQuote(previous) ? last : previous))
                consider(place, Cut::sentence);
            else if (c == U'\n') consider(place, Cut::line);
            else if (Unicode::isWhiteSpace(c)) consider(place, Cut::word);
            last = previous;
            previous = c;
            at = next;
        }
        before += text.size();
    }
    if (best && bestKind != Cut::character) return best;
    // No better place: between two characters, near the middle.
    before = 0;
    for (size_t index = 0; index < texts.size(); ++index) {
        std::string_view text = texts[index];
        // The run that holds the middle byte. Empty runs are never chosen, as they contain no
        // byte.
        if (middle < before + text.size()) {
            Unicode::CharacterBoundaries boundaries(text);
            size_t offset = middle - before;
            if (!boundaries.isBoundary(offset)) offset = offset > 0 ? boundaries.preceding(offset) : 0;
            // Stepping back to the very start would leave the first half without text, so the cut
            // moves behind the first character instead: in 中a the middle is byte 2, inside 中, and
            // the cut lands at 3.
            if (offset == 0 && before == 0) offset = boundaries.following(0);
            // The text is a single character, or ends with the one that had to be kept whole;
            // nothing would remain for the second half.
            if (offset >= text.size() && before + text.size() >= total) return std::nullopt;
            return Place{index, offset, before + offset};
        }
        before += text.size();
    }
    return std::nullopt;
}

// The texts an inline list can be cut in: its text runs; every other inline is kept whole.
std::vector<std::string_view> cuttableTexts(const Inlines& inlines) {
    std::vector<std::string_view> texts;
    for (const auto& item : inlines) {
        // Other inlines get an empty view rather than being skipped, so that a Place's index also
        // holds for the inline list.
        const auto* text = std::get_if<TextInline>(&item);
        texts.emplace_back(text ? std::string_view(text->text) : std::string_view());
    }
    return texts;
}

std::optional<std::pair<Inlines, Inlines>> halvedInlines(const Inlines& inlines) {
    std::optional<Place> place = bestPlace(cuttableTexts(inlines));
    Inlines first, second;
    if (place) {
        // std::get cannot throw here: bestPlace() picks no empty text, so the index names a
        // TextInline.
        const auto& run = std::get<TextInline>(inlines[place->index]);
        first.assign(inlines.begin(), inlines.begin() + static_cast<ptrdiff_t>(place->index));
        // A cut at the edge of a run moves the whole run to one side; the two checks keep an empty
        // run from appearing on the other. A run cut inside keeps its style in both halves.
        if (place->offset > 0) first.push_back(TextInline{run.text.substr(0, place->offset), run.style});
        if (place->offset < run.text.size()) second.push_back(TextInline{run.text.substr(place->offset), run.style});
        second.insert(second.end(), inlines.begin() + static_cast<ptrdiff_t>(place->index) + 1, inlines.end());
    } else if (inlines.size() >= 2) {
        // Without a place in the text, the inlines are divided by count, so two inlines without
        // text still go one to each side.
        auto middle = inlines.begin() + static_cast<ptrdiff_t>(inlines.size() / 2);
        first.assign(inlines.begin(), middle);
        second.assign(middle, inlines.end());
    }
    if (first.empty() || second.empty()) return std::nullopt;
    return std::pair{std::move(first), std::move(second)};
}

// An odd count gives the second half the extra entry: 5 become 2 and 3. A single entry yields
// none, which the list, checklist and quote cases take as the sign to cut inside it.
template <typename T>
std::optional<std::pair<std::vector<T>, std::vector<T>>> halvedList(const std::vector<T>& items) {
    if (items.size() < 2) return std::nullopt;
    auto middle = items.begin() + static_cast<ptrdiff_t>(items.size() / 2);
    return std::pair{std::vector<T>(items.begin(), middle), std::vector<T>(middle, items.end())};
}

// Cuts at the line break nearest the middle, looking once backwards and once forwards from it. For
// "ab\ncd\nef" the middle is 4 and the breaks are at 2 and 5, so 5 wins and the halves are
// "ab\ncd" and "ef".
std::optional<std::pair<std::string, std::string>> halvedCode(const std::string& code) {
    size_t middle = code.size() / 2;
    size_t before = code.rfind('\n', middle);
    size_t after = code.find('\n', middle);
    std::optional<size_t> line;
    auto take = [&](size_t at) {
        // A break at the very end is no use: the second half would be empty.
        if (at == std::string::npos || at + 1 >= code.size()) return;
        auto distance = [&](size_t p) { return p > middle ? p - middle : middle - p; };
        if (!line || distance(at) < distance(*line)) line = at;
    };
    take(before);
    take(after);
    // The break itself is dropped, since the border between the two code blocks takes its place.
    if (line) return std::pair{code.substr(0, *line), code.substr(*line + 1)};
    // Without a usable break, bestPlace() may still find a sentence end or a blank before it
    // settles for a character.
    auto place = bestPlace({code});
    if (!place) return std::nullopt;
    return std::pair{code.substr(0, place->offset), code.substr(place->offset)};
}

// The block with its pieces cut until each renders within the limit, where they can be.
void appendFitting(const Block& block, const Size& size, size_t limit, Blocks& out) {
    if (size({block}) <= limit) {
        out.push_back(block);
        return;
    }
    auto halves = halved(block);
    // A block that cannot be cut is kept whole, over the limit, so that no content is lost.
    if (!halves) {
        out.push_back(block);
        return;
    }
    // Each half is measured afresh, as it renders with its own markup and may still be too long.
    // The first goes before the second to keep the document's order.
    appendFitting(halves->first, size, limit, out);
    appendFitting(halves->second, size, limit, out);
}

Blocks range(const Blocks& blocks, size_t from, size_t to) {
    return Blocks(blocks.begin() + static_cast<ptrdiff_t>(from), blocks.begin() + static_cast<ptrdiff_t>(to));
}

}  // namespace

// Both halves repeat what belongs to the whole block, such as heading level, list kind, tick and
// indent, so they render alike. A kind without a lambda of its own falls to the generic last one
// and is not cut.
std::optional<std::pair<Block, Block>> halved(const Block& block) {
    using Halves = std::optional<std::pair<Block, Block>>;
    return std::visit(
        overloaded{
            [](const HeadingBlock& heading) -> Halves {
                auto halves = halvedInlines(heading.inlines);
                if (!halves) return std::nullopt;
                return std::pair<Block, Block>{HeadingBlock{heading.level, std::move(halves->first)},
                                               HeadingBlock{heading.level, std::move(halves->second)}};
            },
            [](const ParagraphBlock& paragraph) -> Halves {
                auto halves = halvedInlines(paragraph.inlines);
                if (!halves) return std::nullopt;
                return std::pair<Block, Block>{ParagraphBlock{std::move(halves->first)},
                                               ParagraphBlock{std::move(halves->second)}};
            },
            [](const ListBlock& list) -> Halves {
                if (auto halves = halvedList(list.items))
                    return std::pair<Block, Block>{ListBlock{list.kind, std::move(halves->first)},
                                                   ListBlock{list.kind, std::move(halves->second)}};
                // One item: its text in two items, its children with the second.
                if (list.items.size() != 1) return std::nullopt;
                const ListItem& item = list.items.front();
                auto halves = halvedInlines(item.inlines);
                if (!halves) return std::nullopt;
                // The first item gets no children and no child kind, so that the children appear
                // once, still below the end of their item's text.
                ListItem first{std::move(halves->first), {}, std::nullopt};
                ListItem second{std::move(halves->second), item.children, item.childKind};
                return std::pair<Block, Block>{ListBlock{list.kind, {std::move(first)}},
                                               ListBlock{list.kind, {std::move(second)}}};
            },
            [](const ChecklistBlock& checklist) -> Halves {
                if (auto halves = halvedList(checklist.items))
                    return std::pair<Block, Block>{ChecklistBlock{std::move(halves->first)},
                                                   ChecklistBlock{std::move(halves->second)}};
                if (checklist.items.size() != 1) return std::nullopt;
                const CheckItem& item = checklist.items.front();
                auto halves = halvedInlines(item.inlines);
                if (!halves) return std::nullopt;
                return std::pair<Block, Block>{ChecklistBlock{{CheckItem{item.done, std::move(halves->first), item.indent}}},
                                               ChecklistBlock{{CheckItem{item.done, std::move(halves->second), item.indent}}}};
            },
            [](const CodeBlock& code) -> Halves {
                auto halves = halvedCode(code.text);
                if (!halves) return std::nullopt;
                return std::pair<Block, Block>{CodeBlock{std::move(halves->first)}, CodeBlock{std::move(halves->second)}};
            },
            [](const QuoteBlock& quote) -> Halves {
                if (auto halves = halvedList(quote.blocks))
                    return std::pair<Block, Block>{QuoteBlock{std::move(halves->first)},
                                                   QuoteBlock{std::move(halves->second)}};
                if (quote.blocks.size() != 1) return std::nullopt;
                // A quote around one block is cut by cutting that block, however deep the quotes
                // nest, and each half is wrapped in a quote again.
                auto inner = halved(quote.blocks.front());
                if (!inner) return std::nullopt;
                return std::pair<Block, Block>{QuoteBlock{{std::move(inner->first)}}, QuoteBlock{{std::move(inner->second)}}};
            },
            [](const TableBlock& table) -> Halves {
                // Only whole rows are divided: a table of one row is not cut, and the first row is
                // not repeated in the second half.
                auto halves = halvedList(table.rows);
                if (!halves) return std::nullopt;
                return std::pair<Block, Block>{TableBlock{std::move(halves->first)}, TableBlock{std::move(halves->second)}};
            },
            [](const auto&) -> Halves { return std::nullopt; },
        },
        block.payload());
}

std::vector<Blocks> split(const Blocks& blocks, const Size& size, size_t limit) {
    if (size(blocks) <= limit) return {blocks};
    Blocks pieces;
    // From here on a piece is either within the limit or impossible to cut.
    for (const auto& block : blocks) appendFitting(block, size, limit, pieces);
    std::vector<Blocks> parts;
    for (size_t start = 0; start < pieces.size();) {
        // The most pieces from `start` that fit: found by doubling, then halving the step, so that no part
        // is rendered at much more than twice the limit.
        size_t fits = 1;
        size_t step = 1;
        // Relies on the size growing with the number of pieces. If six of ten equal pieces fit,
        // `fits` goes 1, 2, 4, and trying 8 fails with `step` at 4.
        while (start + fits + step <= pieces.size() && size(range(pieces, start, start + fits + step)) <= limit) {
            fits += step;
            step *= 2;
        }
        // The step that just failed is halved: in the same example 2 is tried and gives 6, then 1
        // is tried and 7 fails. `fits` began at 1 unmeasured, so an oversized piece still makes a
        // part and `start` moves on.
        for (step /= 2; step > 0; step /= 2)
            if (start + fits + step <= pieces.size() && size(range(pieces, start, start + fits + step)) <= limit)
                fits += step;
        parts.push_back(range(pieces, start, start + fits));
        start += fits;
    }
    return parts;
}

}  // namespace velloran::BodyParts
