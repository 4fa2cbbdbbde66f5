/*
 * Finds what a rewrite of a note's body would lose and words it for the user. check makes one pass
 * over the blocks with a single Tally: walk descends through lists and quotes, inspect looks at
 * the inline content found on the way, and both add to the same counters. Only after the whole
 * walk are the counters turned into sentences, which messages then reduces to plain strings for
 * the error.
 */
#include "NoteKitCore/Document/WriteSafety.h"

#include <string_view>

#include "Platform/Overloaded.h"

namespace velloran::WriteSafety {

namespace {

constexpr std::string_view inlineAttachmentPrefix = "com.apple.notes.inlinetextattachment.";
constexpr std::string_view dividerLine = "com.apple.notes.inlinetextattachment.dividerline";

// Shared by every nesting level of one check.
struct Tally {
    // Counts images and attachment blocks; an attachment inside a line of text raises
    // systemAttachment instead.
    int attachments = 0;
    bool systemAttachment = false;
    int checklists = 0;
    int quotes = 0;
    int tables = 0;

    void inspect(const Inlines& inlines) {
        // The visitor has no catch-all, so a new kind of inline does not compile until it is
        // decided here whether a rewrite would lose it.
        for (const auto& item : inlines)
            std::visit(overloaded{
                           [](const TextInline&) {},
                           [](const LinkInline&) {},
                           // A stored tag or note link comes back as plain text after a rewrite.
                           [&](const NoteLinkInline&) { systemAttachment = true; },
                           [&](const TagInline&) { systemAttachment = true; },
                           [&](const AttachmentInline& inline_) {
                               // A divider line is no loss. Any other attachment within text
                               // raises the flag, whatever its type.
                               if (inline_.attachment->typeUTI != dividerLine) systemAttachment = true;
                           },
                       },
                       item);
    }

    // Depth first into the same tally, so a tag in a deeply nested item still counts. An item
    // without children ends the recursion.
    void walk(const std::vector<ListItem>& items) {
        for (const auto& item : items) {
            inspect(item.inlines);
            walk(item.children);
        }
    }

    void walk(const Blocks& blocks) {
        for (const auto& block : blocks)
            std::visit(overloaded{
                           [&](const HeadingBlock& heading) { inspect(heading.inlines); },
                           [&](const ParagraphBlock& paragraph) { inspect(paragraph.inlines); },
                           [&](const ListBlock& list) { walk(list.items); },
                           [&](const ChecklistBlock& checklist) {
                               ++checklists;
                               for (const auto& item : checklist.items) inspect(item.inlines);
                           },
                           [](const CodeBlock&) {},
                           [&](const QuoteBlock& quote) {
                               ++quotes;
                               // A quote holds whole blocks, so its content counts as well as the
                               // quote itself: a quote around one table gives one quote and one
                               // table, and both sentences appear.
                               walk(quote.blocks);
                           },
                           [&](const TableBlock& table) {
                               ++tables;
                               for (const auto& row : table.rows)
                                   for (const auto& cell : row) inspect(cell);
                           },
                           [&](const ImageBlock&) { ++attachments; },
                           [&](const AttachmentBlock& attachment) {
                               const auto& type = attachment.attachment->typeUTI;
                               // This test has to come first. The divider's type also begins with
                               // the inline prefix, so the next test would otherwise raise the
                               // flag for a plain divider.
                               if (type == dividerLine) return;
                               if (type.starts_with(inlineAttachmentPrefix))
                                   systemAttachment = true;
                               else
                                   ++attachments;
                           },
                           [](const DividerBlock&) {},
                       },
                       block.payload());
    }
};

}  // namespace

std::vector<UnsafeReason> check(const Blocks& blocks) {
    Tally tally;
    tally.walk(blocks);
    std::vector<UnsafeReason> reasons;
    // Two images and one attached file give a count of 3. The other findings are reported without
    // a number, and each adds at most one sentence.
    if (tally.attachments > 0) reasons.emplace_back("笔记里有 " + std::to_string(tally.attachments) + " 个附件。");
    if (tally.systemAttachment) reasons.emplace_back("笔记里有系统标签或笔记链接。");
    if (tally.checklists > 0) reasons.emplace_back("笔记里有原生清单。");
    if (tally.quotes > 0) reasons.emplace_back("笔记里有引用。");
    if (tally.tables > 0) reasons.emplace_back("笔记里有表格。");
    return reasons;
}

std::vector<std::string> messages(const std::vector<UnsafeReason>& reasons) {
    std::vector<std::string> out;
    out.reserve(reasons.size());
    for (const auto& reason : reasons) out.push_back(reason.message);
    return out;
}

}  // namespace velloran::WriteSafety
