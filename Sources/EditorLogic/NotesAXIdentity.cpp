/*
 * Finds which stored notes could be the one on screen by comparing content. A note's blocks are
 * first flattened into plain text, table cells and a count of embedded items; the matcher then
 * tests the title, the body, and finally the tables and the count, keeping the UUIDs of the notes
 * that pass. The result may be empty or hold several, and the choice is left to the caller. Screen
 * text and stored text go through the same line-break handling and trimming, so a change to one
 * side has to be made to the other.
 */
#include "EditorLogic/NotesAXIdentity.h"

#include <algorithm>
#include <set>

#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran::NotesAXIdentity {

namespace {

constexpr std::string_view objectReplacement = "\uFFFC";

// Brings all three line endings to a line feed: "a\r\nb\rc" becomes "a\nb\nc".
std::string normalizedLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\r') {
            out += text[index];
            continue;
        }
        out += '\n';
        // Skips the second half of a CR LF pair, which would otherwise add an empty line.
        if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
    }
    return out;
}

// Returns at least one piece, which lets callers use front() unchecked: an empty text gives one
// empty line, and "a\n" gives "a" and an empty line.
std::vector<std::string> lines(std::string_view normalized) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        auto end = normalized.find('\n', start);
        out.emplace_back(normalized.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// The reverse of lines(). Starting from 1 drops the title line; a start at or past the end gives
// an empty text.
std::string joined(const std::vector<std::string>& pieces, size_t from = 0) {
    std::string out;
    for (size_t index = from; index < pieces.size(); ++index) {
        if (index > from) out += '\n';
        out += pieces[index];
    }
    return out;
}

// A wider set than normalizedLines() converts: it also has vertical tab, form feed, U+0085, U+2028
// and U+2029.
bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Removes line breaks at both ends but keeps spaces: "\n a \n" becomes " a ". It works on code
// points because some of these breaks take several bytes in UTF-8.
std::string trimmedLineBreaks(std::string_view text) {
    auto points = Unicode::codePoints(text);
    size_t begin = 0, end = points.size();
    while (begin < end && isLineBreak(points[begin])) ++begin;
    while (end > begin && isLineBreak(points[end - 1])) --end;
    return Unicode::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

// Drops styles and link targets, leaving only visible text, with one U+FFFC for each attachment.
std::string inlineText(const Inlines& inlines) {
    std::string out;
    for (const auto& piece : inlines)
        std::visit(overloaded{
                       [&](const TextInline& text) { out += text.text; },
                       [&](const LinkInline& link) { out += link.text; },
                       [&](const NoteLinkInline& link) { out += link.text; },
                       [&](const TagInline& tag) { out += "#" + tag.name; },
                       [&](const AttachmentInline&) { out += objectReplacement; },
                   },
                   piece);
    return out;
}

int64_t attachmentInlines(const Inlines& inlines) {
    return std::count_if(inlines.begin(), inlines.end(), [](const Inline& piece) { return std::holds_alternative<AttachmentInline>(piece); });
}

// Puts a parent before its children, depth first, with no bullets, numbers or indentation, so
// nesting does not show in the compared text.
void listLines(const ListItem& item, std::vector<std::string>& out) {
    out.push_back(inlineText(item.inlines));
    for (const auto& child : item.children) listLines(child, out);
}

int64_t listAttachments(const ListItem& item) {
    int64_t count = attachmentInlines(item.inlines);
    for (const auto& child : item.children) count += listAttachments(child);
    return count;
}

// Gives one block's text without a closing line feed; the callers join the pieces.
std::string blockText(const Block& block) {
    return std::visit(overloaded{
                          [](const HeadingBlock& heading) { return inlineText(heading.inlines); },
                          [](const ParagraphBlock& paragraph) { return inlineText(paragraph.inlines); },
                          [](const ListBlock& list) {
                              std::vector<std::string> out;
                              for (const auto& item : list.items) listLines(item, out);
                              return joined(out);
                          },
                          [](const ChecklistBlock& checklist) {
                              std::vector<std::string> out;
                              // The mark and a space precede the text, so even an empty item
                              // yields a non-empty line.
                              for (const auto& item : checklist.items)
                                  out.push_back((item.done ? "\u2611 " : "\u2610 ") + inlineText(item.inlines));
                              return joined(out);
                          },
                          [](const CodeBlock& code) { return code.text; },
                          [](const QuoteBlock& quote) {
                              std::vector<std::string> out;
                              // An empty block inside a quote keeps its empty line, unlike one at
                              // the top level, which accessibilityText() leaves out.
                              for (const auto& nested : quote.blocks) out.push_back(blockText(nested));
                              return joined(out);
                          },
                          [](const TableBlock&) { return std::string(objectReplacement); },
                          [](const ImageBlock&) { return std::string(objectReplacement); },
                          [](const AttachmentBlock&) { return std::string(objectReplacement); },
                          [](const DividerBlock&) { return std::string(objectReplacement); },
                      },
                      block.payload());
}

// Also descends into quotes, and keeps document order, since fits() compares the tables position
// by position.
void collectTables(const Blocks& blocks, std::vector<IdentityTable>& out) {
    for (const auto& block : blocks) {
        if (const auto* quote = block.as<QuoteBlock>()) {
            collectTables(quote->blocks, out);
        } else if (const auto* table = block.as<TableBlock>()) {
            IdentityTable rows;
            for (const auto& row : table->rows) {
                std::vector<std::string> cells;
                for (const auto& cell : row) cells.push_back(inlineText(cell));
                rows.push_back(std::move(cells));
            }
            out.push_back(std::move(rows));
        }
    }
}

// Drops the first line only when it equals the title exactly, and only once: with title "Plan",
// "Plan\n\nMilk" gives "Milk". A body that does not start with its title is kept whole.
std::string bodyExcludingTitle(std::string_view text, const std::string& title) {
    auto pieces = lines(normalizedLines(text));
    std::string rest = !pieces.empty() && pieces.front() == title ? joined(pieces, 1) : joined(pieces);
    return trimmedLineBreaks(normalizedLines(rest));
}

// A null table list or an absent count means that the screen did not supply it, and it is then not
// held against the candidate.
bool fits(const std::vector<IdentityTable>* screenTables, std::optional<int64_t> attachments,
          const NotesAXIdentityCandidate& candidate) {
    bool countFits = !attachments || *attachments == candidate.embeddedAttachmentCount;
    if (!screenTables) return countFits;
    // The number of tables must agree even when their cells cannot be compared.
    if (screenTables->size() != candidate.tables.size()) return false;
    // A table whose rows are not known yet cannot be compared; only the count can.
    bool everyTableHasRows = std::all_of(candidate.tables.begin(), candidate.tables.end(),
                                         [](const IdentityTable& table) { return !table.empty(); });
    // One table without rows suspends the cell comparison for all tables of this candidate.
    if (everyTableHasRows && *screenTables != candidate.tables) return false;
    return countFits;
}

}  // namespace

// Looks at the first line alone: "\nMilk" gives none, although text follows.
std::optional<std::string> firstLine(std::string_view text) {
    auto first = lines(normalizedLines(text)).front();
    if (first.empty()) return std::nullopt;
    return first;
}

// Blocks without text are left out entirely, so an empty paragraph between two others leaves no
// blank line.
std::string accessibilityText(const Blocks& blocks) {
    std::vector<std::string> texts;
    for (const auto& block : blocks)
        if (auto text = blockText(block); !text.empty()) texts.push_back(std::move(text));
    return joined(texts);
}

std::vector<IdentityTable> tables(const Blocks& blocks) {
    std::vector<IdentityTable> out;
    collectTables(blocks, out);
    return out;
}

// Not the number of U+FFFC in the text: a table counts only for the attachments in its cells. An
// image, a divider and a table of plain text give 2 here but three such characters in
// accessibilityText().
int64_t embeddedAttachmentCount(const Blocks& blocks) {
    int64_t count = 0;
    for (const auto& block : blocks)
        count += std::visit(overloaded{
                                [](const HeadingBlock& heading) { return attachmentInlines(heading.inlines); },
                                [](const ParagraphBlock& paragraph) { return attachmentInlines(paragraph.inlines); },
                                [](const ListBlock& list) {
                                    int64_t sum = 0;
                                    for (const auto& item : list.items) sum += listAttachments(item);
                                    return sum;
                                },
                                [](const ChecklistBlock& checklist) {
                                    int64_t sum = 0;
                                    for (const auto& item : checklist.items) sum += attachmentInlines(item.inlines);
                                    return sum;
                                },
                                [](const CodeBlock&) { return int64_t{0}; },
                                [](const QuoteBlock& quote) { return embeddedAttachmentCount(quote.blocks); },
                                [](const TableBlock& table) {
                                    int64_t sum = 0;
                                    for (const auto& row : table.rows)
                                        for (const auto& cell : row) sum += attachmentInlines(cell);
                                    return sum;
                                },
                                [](const ImageBlock&) { return int64_t{1}; },
                                [](const AttachmentBlock&) { return int64_t{1}; },
                                [](const DividerBlock&) { return int64_t{1}; },
                            },
                            block.payload());
    return count;
}

NotesAXIdentityCandidate candidate(const NoteDoc& note) {
    // The values follow the order of the struct's fields; title and body are both strings, so
    // swapping them would still compile.
    return {note.meta.ref.uuid, note.meta.title, accessibilityText(note.blocks), tables(note.blocks),
            embeddedAttachmentCount(note.blocks)};
}

std::vector<std::string> matchingUUIDs(const std::optional<std::string>& windowTitle, std::string_view text,
                                       const std::optional<std::vector<IdentityTable>>& tables,
                                       std::optional<int64_t> embeddedAttachmentCount,
                                       const std::vector<NotesAXIdentityCandidate>& candidates) {
    auto normalized = normalizedLines(text);
    auto screenLines = lines(normalized);
    // Refers into screenLines, which must therefore stay unchanged through the loop.
    const std::string& screenFirst = screenLines.front();
    std::set<std::string> matches;
    for (const auto& candidate : candidates) {
        std::string screenBody;
        // The first line takes precedence and is cut off as the title. When only the window title
        // matches, the whole text counts as body.
        if (candidate.title == screenFirst)
            screenBody = joined(screenLines, 1);
        else if (windowTitle && candidate.title == *windowTitle)
            screenBody = normalized;
        else
            continue;
        // The stored body may carry the title where the screen does not: with window title "Plan",
        // a screen showing "Milk" matches a stored "Plan\nMilk". The comparison is byte for byte.
        if (trimmedLineBreaks(normalizedLines(screenBody)) != bodyExcludingTitle(candidate.body, candidate.title)) continue;
        if (!fits(tables ? &*tables : nullptr, embeddedAttachmentCount, candidate)) continue;
        // The set sorts the result and merges UUIDs that differ only in letter case.
        matches.insert(Unicode::uppercased(candidate.uuid));
    }
    return {matches.begin(), matches.end()};
}

}  // namespace velloran::NotesAXIdentity
