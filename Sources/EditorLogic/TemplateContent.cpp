/*
 * Rebuilds a template's block tree with its placeholders filled. BlockExpander walks the blocks
 * recursively and hands each inline list to a fresh InlineExpander, adding that one's omitted
 * count and names to its own. InlineExpander gathers neighbouring text runs into one string,
 * searches that for placeholders and cuts the result back into styled runs. inlineVariables uses
 * an InlineExpander directly, which is how a caller gets caret offsets.
 */
#include "EditorLogic/TemplateContent.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

namespace velloran::TemplateContent {

namespace {

// Meant for a single expand(): that call moves the output away but leaves the length, count and
// names standing. omitted() and names() are complete only after it. The values and the cursor
// callback are held by reference and must outlive the object.
class InlineExpander {
public:
    InlineExpander(const TemplateValues& values, bool keepCursor, bool omitAttachments,
                   const std::function<void(int64_t)>& cursor)
        : values_(values), keepCursor_(keepCursor), omitAttachments_(omitAttachments), cursor_(cursor) {}

    Inlines expand(const Inlines& inlines) {
        for (const Inline& item : inlines) {
            if (const auto* text = std::get_if<TextInline>(&item)) {
                // The size of the joined text before the append is the byte offset where this run
                // starts.
                pending_.push_back({joined_.size(), text->text.size(), text->style});
                joined_ += text->text;
                continue;
            }
            // Pending text must go out before the other inline, both to keep the order and to
            // bring produced_ up to date before a link text reports a caret. It also means that a
            // placeholder cannot reach across a link, tag or attachment.
            flush();
            std::visit(overloaded{
                           [](const TextInline&) {},
                           [&](const AttachmentInline&) {
                               // A kept attachment passes through unchanged, yet utf16Length still
                               // counts it as the placeholder text, so later caret offsets are the
                               // same either way.
                               if (omitAttachments_) {
                                   ++omitted_;
                                   emit(TextInline{std::string(attachmentPlaceholder), Style::plain});
                               } else {
                                   emit(item);
                               }
                           },
                           [&](const LinkInline& link) { emit(LinkInline{fill(link.text), link.url}); },
                           [&](const NoteLinkInline& link) { emit(NoteLinkInline{fill(link.text), link.target}); },
                           [&](const TagInline&) { emit(item); },
                       },
                       item);
        }
        // Text at the end of the list has no following inline to flush it.
        flush();
        return std::move(out_);
    }

    int64_t omitted() const { return omitted_; }
    const std::set<std::string, std::less<>>& names() const { return names_; }

private:
    // A text run waiting for its neighbours, as a stretch of bytes of `joined_`.
    struct PendingRun {
        size_t start = 0;
        size_t size = 0;
        Style style;
    };

    // Measures an inline as caret offsets count it; the extra unit for a tag is its "#".
    static int64_t utf16Length(const Inline& item) {
        return static_cast<int64_t>(std::visit(overloaded{
                              [](const TextInline& text) { return Unicode::utf16Length(text.text); },
                              [](const LinkInline& link) { return Unicode::utf16Length(link.text); },
                              [](const NoteLinkInline& link) { return Unicode::utf16Length(link.text); },
                              [](const TagInline& tag) { return 1 + Unicode::utf16Length(tag.name); },
                              [](const AttachmentInline&) { return Unicode::utf16Length(attachmentPlaceholder); },
                          },
                          item));
    }

    // Output has to go through here, since caret offsets rely on produced_ matching what out_
    // holds.
    void emit(Inline item) {
        produced_ += utf16Length(item);
        out_.push_back(std::move(item));
    }

    std::string fill(std::string_view text) {
        // Names are gathered from the unfilled text, because filling replaces the placeholders it
        // knows.
        for (const auto& placeholder : TemplateVariables::placeholders(text)) names_.emplace(placeholder.name);
        return TemplateVariables::fill(text, values_, keepCursor_, [&](int64_t offset) {
            // The piece being filled has not been emitted yet, so produced_ is where it will
            // start. After an emitted "Hi ", a marker that opens the next piece is reported at 3 +
            // 0 = 3.
            if (cursor_) cursor_(produced_ + offset);
        });
    }

    // The literal bytes [from, to) of the joined runs, cut where the runs meet, each piece in its run's style.
    void emitLiteral(size_t from, size_t to) {
        for (const PendingRun& run : pending_) {
            // Clips the stretch to each run. With runs "ab" and "cd{{x}}" at bytes [0, 2) and [2,
            // 9), the literal [0, 4) gives "ab" and "cd", each in its own style.
            size_t start = std::max(from, run.start);
            size_t end = std::min(to, run.start + run.size);
            if (start < end) emit(TextInline{joined_.substr(start, end - start), run.style});
        }
    }

    // Run ends are exclusive, so an offset where two runs meet belongs to the later one, and an
    // empty run never matches.
    Style styleAt(size_t offset) const {
        for (const PendingRun& run : pending_)
            if (offset >= run.start && offset < run.start + run.size) return run.style;
        return Style::plain;
    }

    // Alternates literal stretches and placeholders over the joined text. A bold "{{da" followed
    // by a plain "te}}" is found as one placeholder and comes out as one bold run.
    void flush() {
        if (pending_.empty()) return;
        size_t read = 0;
        for (const auto& placeholder : TemplateVariables::placeholders(joined_)) {
            emitLiteral(read, placeholder.start);
            std::string_view match(joined_.data() + placeholder.start, placeholder.end - placeholder.start);
            // Only the placeholder itself is passed to fill, so its offsets start at zero and the
            // value does not mix with neighbouring literals. An unknown name comes back unchanged,
            // but as a single run in the starting style.
            emit(TextInline{fill(match), styleAt(placeholder.start)});
            read = placeholder.end;
        }
        emitLiteral(read, joined_.size());
        // The placeholders are views into the joined text, so it may be cleared only after the
        // loop.
        pending_.clear();
        joined_.clear();
    }

    const TemplateValues& values_;
    const bool keepCursor_;
    const bool omitAttachments_;
    const std::function<void(int64_t)>& cursor_;
    std::vector<PendingRun> pending_;
    std::string joined_;
    Inlines out_;
    int64_t produced_ = 0;  // UTF-16 length of out_
    int64_t omitted_ = 0;
    std::set<std::string, std::less<>> names_;
};

// One object serves a whole expansion: nested quotes and lists recurse on it, so their omissions
// and names land in the same totals.
class BlockExpander {
public:
    BlockExpander(const TemplateValues& values, bool keepCursor) : values_(values), keepCursor_(keepCursor) {}

    Blocks expand(const Blocks& blocks) {
        Blocks out;
        out.reserve(blocks.size());
        for (const Block& block : blocks) out.push_back(expand(block));
        return out;
    }

    int64_t omitted() const { return omitted_; }
    const std::set<std::string, std::less<>>& names() const { return names_; }

private:
    Inlines inlines(const Inlines& in) {
        // A new expander for each list keeps a placeholder from being joined across paragraphs,
        // items or cells. The callback is an empty member, not a temporary, because the expander
        // stores a reference to it.
        InlineExpander expander(values_, keepCursor_, true, noCursor_);
        Inlines out = expander.expand(in);
        omitted_ += expander.omitted();
        names_.insert(expander.names().begin(), expander.names().end());
        return out;
    }

    // Children are expanded by recursion, and each item keeps its own child kind.
    std::vector<ListItem> items(const std::vector<ListItem>& in) {
        std::vector<ListItem> out;
        out.reserve(in.size());
        for (const ListItem& item : in) out.push_back({inlines(item.inlines), items(item.children), item.childKind});
        return out;
    }

    Block placeholderParagraph() {
        ++omitted_;
        return ParagraphBlock{{TextInline{std::string(attachmentPlaceholder), Style::plain}}};
    }

    Block expand(const Block& block) {
        return std::visit(
            overloaded{
                [&](const HeadingBlock& heading) -> Block {
                    return HeadingBlock{heading.level, inlines(heading.inlines)};
                },
                [&](const ParagraphBlock& paragraph) -> Block { return ParagraphBlock{inlines(paragraph.inlines)}; },
                [&](const ListBlock& list) -> Block { return ListBlock{list.kind, items(list.items)}; },
                [&](const ChecklistBlock& checklist) -> Block {
                    ChecklistBlock out;
                    for (const CheckItem& item : checklist.items)
                        out.items.push_back({item.done, inlines(item.inlines), item.indent});
                    return out;
                },
                [&](const CodeBlock& code) -> Block {
                    // Code text has no styled runs and is filled directly, without an
                    // InlineExpander, so its names have to be recorded here.
                    for (const auto& placeholder : TemplateVariables::placeholders(code.text))
                        names_.emplace(placeholder.name);
                    return CodeBlock{TemplateVariables::fill(code.text, values_, keepCursor_)};
                },
                [&](const QuoteBlock& quote) -> Block { return QuoteBlock{expand(quote.blocks)}; },
                [&](const TableBlock& table) -> Block {
                    TableBlock out;
                    for (const TableRow& row : table.rows) {
                        TableRow& cells = out.rows.emplace_back();
                        for (const TableCell& cell : row) cells.push_back(inlines(cell));
                    }
                    return out;
                },
                [&](const ImageBlock&) { return placeholderParagraph(); },
                [&](const AttachmentBlock&) { return placeholderParagraph(); },
                [&](const DividerBlock&) { return block; },
            },
            block.payload());
    }

    const TemplateValues& values_;
    const bool keepCursor_;
    const std::function<void(int64_t)> noCursor_;
    int64_t omitted_ = 0;
    std::set<std::string, std::less<>> names_;
};

}  // namespace

ExpandedBlocks expand(const Blocks& blocks, const TemplateValues& values, bool keepCursor) {
    BlockExpander expander(values, keepCursor);
    // The expansion must finish before the count and names are read in the return statement.
    Blocks out = expander.expand(blocks);
    return {std::move(out), expander.omitted(), expander.names()};
}

Inlines inlineVariables(const Inlines& inlines, const TemplateValues& values, bool keepCursor, bool omitAttachments,
                        const std::function<void(int64_t)>& cursor) {
    return InlineExpander(values, keepCursor, omitAttachments, cursor).expand(inlines);
}

}  // namespace velloran::TemplateContent
