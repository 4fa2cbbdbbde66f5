/*
 * Turns a stored note body or its HTML into blocks, and draws from a block list its plain text,
 * its tags and the notes it links to. A stored body goes through the protobuf decoder, then the
 * block builder, and last through table filling when HTML is given. Plain text is built block by
 * block, while tags and link targets share one walk over the inlines and differ only in what they
 * pick out of each piece. No state outlives a call.
 */
#include "NoteKitCore/Document/NoteContent.h"

#include <functional>
#include <unordered_set>

#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/NotesHTML.h"
#include "NoteKitCore/Document/ProtobufDecoder.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"

// Block lists can nest as deep as their source allows, so the walks below keep their own stacks.
namespace velloran::NoteContent {

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The separator goes before every part but the first, and empty parts keep their place:
        // "a", "", "b" joined with a line feed give "a", an empty line, "b".
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// One line per item, each followed by the lines of its children.
std::string lines(const std::vector<ListItem>& items) {
    std::vector<std::string> out;
    // Pointers into the caller's tree, pushed last to first so that they come off in reading
    // order. With items A (children A1, A2) and B, the stack starts as B, A; popping A pushes A2,
    // then A1, and the lines come out as A, A1, A2, B.
    std::vector<const ListItem*> stack;
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
        const ListItem* item = stack.back();
        stack.pop_back();
        out.push_back(BlockBuilder::plain(item->inlines));
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) stack.push_back(&*it);
    }
    return join(out, "\n");
}

std::string checklistLines(const ChecklistBlock& checklist) {
    std::vector<std::string> out;
    for (const CheckItem& item : checklist.items) out.push_back(BlockBuilder::plain(item.inlines));
    return join(out, "\n");
}

std::string tableLines(const TableBlock& table) {
    std::vector<std::string> rows;
    for (const TableRow& row : table.rows) {
        std::vector<std::string> cells;
        for (const TableCell& cell : row) cells.push_back(BlockBuilder::plain(cell));
        // An empty cell still gets its tab, so the cells after it stay in their columns.
        rows.push_back(join(cells, "\t"));
    }
    return join(rows, "\n");
}

// A quote's text is its blocks' texts joined with line feeds, empty ones included; images,
// attachments and dividers have none.
std::string plain(const Block& block) {
    std::string out;
    // The line feed travels with the block because a nested quote is opened only when popped. A
    // quote holding "a" and an inner quote of "b" and "c" gives a, b, c on three lines: the inner
    // quote writes the feed before "b" itself, and "b" carries none.
    std::vector<std::pair<const Block*, bool>> stack{{&block, false}};  // block, line feed before it
    while (!stack.empty()) {
        // A copy, not a reference: the entry is popped next, and the quote case pushes onto the
        // same vector.
        auto [current, separated] = stack.back();
        stack.pop_back();
        if (separated) out += '\n';
        std::visit(overloaded{[&](const HeadingBlock& heading) { out += BlockBuilder::plain(heading.inlines); },
                              [&](const ParagraphBlock& paragraph) { out += BlockBuilder::plain(paragraph.inlines); },
                              [&](const ListBlock& list) { out += lines(list.items); },
                              [&](const ChecklistBlock& checklist) { out += checklistLines(checklist); },
                              [&](const CodeBlock& code) { out += code.text; },
                              [&](const QuoteBlock& quote) {
                                  // Counts down without letting the unsigned index wrap: three
                                  // blocks give 2, 1, 0, and an empty quote gives no turn at all.
                                  for (size_t i = quote.blocks.size(); i-- > 0;)
                                      stack.push_back({&quote.blocks[i], i > 0});
                              },
                              [&](const TableBlock& table) { out += tableLines(table); },
                              [](const ImageBlock&) {}, [](const AttachmentBlock&) {}, [](const DividerBlock&) {}},
                   current->payload());
    }
    return out;
}

// Visits the inlines of the blocks in reading order; code blocks, images, attachments and dividers
// have none.
void forEachInlines(const Blocks& blocks, const std::function<void(const Inlines&)>& visit) {
    // Exactly one of the two pointers is set in each entry, and the loop tells blocks from list
    // items by testing `item`.
    struct Work {
        const Block* block = nullptr;
        const ListItem* item = nullptr;
    };
    std::vector<Work> stack;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) stack.push_back({&*it, nullptr});
    while (!stack.empty()) {
        Work work = stack.back();
        stack.pop_back();
        if (work.item) {
            visit(work.item->inlines);
            for (auto it = work.item->children.rbegin(); it != work.item->children.rend(); ++it)
                stack.push_back({nullptr, &*it});
            // `block` is null for a list item, so the visit below must not be reached.
            continue;
        }
        std::visit(
            overloaded{[&](const HeadingBlock& heading) { visit(heading.inlines); },
                       [&](const ParagraphBlock& paragraph) { visit(paragraph.inlines); },
                       [&](const ListBlock& list) {
                           for (auto it = list.items.rbegin(); it != list.items.rend(); ++it)
                               stack.push_back({nullptr, &*it});
                       },
                       [&](const ChecklistBlock& checklist) {
                           for (const CheckItem& item : checklist.items) visit(item.inlines);
                       },
                       [&](const QuoteBlock& quote) {
                           for (auto it = quote.blocks.rbegin(); it != quote.blocks.rend(); ++it)
                               stack.push_back({&*it, nullptr});
                       },
                       [&](const TableBlock& table) {
                           // A table whose rows are still empty yields nothing here, so tags and
                           // links in its cells are found only once the tables have been filled.
                           for (const TableRow& row : table.rows)
                               for (const TableCell& cell : row) visit(cell);
                       },
                       [](const CodeBlock&) {}, [](const ImageBlock&) {}, [](const AttachmentBlock&) {},
                       [](const DividerBlock&) {}},
            work.block->payload());
    }
}

}  // namespace

Blocks blocks(std::span<const uint8_t> gzipped, std::optional<std::string_view> html, const AttachmentMap& media,
              const InlineAttachmentMap& inlineAttachments) {
    // Without HTML, tables that the builder left without rows stay so.
    Blocks decoded = BlockBuilder::blocks(ProtobufDecoder::note(gzipped), media, inlineAttachments);
    return html ? fillingTables(decoded, *html) : decoded;
}

Blocks blocks(std::string_view html) { return NotesHTML::blocks(html); }

Blocks fillingTables(const Blocks& in, std::string_view html) {
    std::vector<std::vector<TableRow>> tables = NotesHTML::tables(html);
    // Advances only when a table without rows takes one, so a table that already has rows uses up
    // none of the HTML's. For a filled table followed by two empty ones, the HTML's first two
    // tables go to the second and third. Once the HTML runs out, the remaining tables stay empty.
    size_t next = 0;
    Blocks out;
    out.reserve(in.size());
    for (const Block& block : in) {
        auto* table = block.as<TableBlock>();
        if (table && table->rows.empty() && next < tables.size()) {
            out.push_back(TableBlock{std::move(tables[next++])});
        } else {
            // Copies only the pointer to the shared payload. Tables inside a quote pass through
            // here with it, unfilled.
            out.push_back(block);
        }
    }
    return out;
}

std::string plainText(const Blocks& of) {
    std::vector<std::string> texts;
    for (const Block& block : of) {
        std::string text = plain(block);
        // Blocks without text leave no empty line, unlike those inside a quote: "a", a divider and
        // "b" give two lines.
        if (!text.empty()) texts.push_back(std::move(text));
    }
    return join(texts, "\n");
}

std::vector<std::string> tags(const Blocks& in) {
    std::vector<std::string> names;
    // Only the comparison uses the composed form; the returned name keeps the spelling of its
    // first occurrence. Case is not folded, so "Work" and "work" are two tags.
    std::unordered_set<std::string> seen;  // in composed form
    forEachInlines(in, [&](const Inlines& inlines) {
        for (const Inline& piece : inlines)
            if (auto* tag = std::get_if<TagInline>(&piece); tag && seen.insert(Unicode::nfc(tag->name)).second)
                names.push_back(tag->name);
    });
    return names;
}

std::set<std::string> noteLinkTargets(const Blocks& in) {
    std::set<std::string> targets;  // in composed form, so canonically equivalent identifiers count once
    // Whoever looks an identifier up in the result has to lower-case and compose it the same way,
    // since the set compares bytes.
    auto add = [&](const std::string& uuid) { targets.insert(Unicode::nfc(Unicode::lowercased(uuid))); };
    forEachInlines(in, [&](const Inlines& inlines) {
        for (const Inline& piece : inlines)
            std::visit(overloaded{[&](const LinkInline& link) {
                                      // An ordinary link counts only when its URL can be read as a
                                      // reference to a note; other URLs add nothing.
                                      if (auto ref = BlockBuilder::noteRef(link.url)) add(ref->uuid);
                                  },
                                  [&](const NoteLinkInline& noteLink) {
                                      // A note link may carry a target without an identifier,
                                      // which is skipped.
                                      if (!noteLink.target->uuid.empty()) add(noteLink.target->uuid);
                                  },
                                  [](const TextInline&) {}, [](const TagInline&) {}, [](const AttachmentInline&) {}},
                       piece);
    });
    return targets;
}

}  // namespace velloran::NoteContent
