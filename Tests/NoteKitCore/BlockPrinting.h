/*
 * Writes a block and everything nested in it as text for GoogleTest's failure messages. PrintTo is
 * the way in: it picks the form by the kind of block, hands text to printInlines and list items to
 * printItems, and calls itself for the blocks of a quote. GoogleTest finds it by the namespace of
 * the argument's type, so it has to stay in the same namespace as Block.
 */
#pragma once

#include <ostream>

#include "NoteKitCore/Document/NoteDocument.h"

// Readable failure messages for block comparisons.
namespace velloran {

// Puts a space after each inline, the last one included, so a bold "a" prints as [text("a" b) ].
inline void printInlines(const Inlines& inlines, std::ostream& out) {
    out << "[";
    for (const Inline& item : inlines) {
        // Asks for one kind after another; a kind with no branch here would leave just a space in
        // the output.
        if (const auto* text = std::get_if<TextInline>(&item)) {
            out << "text(\"" << text->text << "\"";
            if (text->style.bold) out << " b";
            if (text->style.italic) out << " i";
            if (text->style.underline) out << " u";
            if (text->style.strike) out << " s";
            out << ")";
        } else if (const auto* link = std::get_if<LinkInline>(&item)) {
            out << "link(\"" << link->text << "\" " << link->url << ")";
        } else if (const auto* noteLink = std::get_if<NoteLinkInline>(&item)) {
            out << "noteLink(\"" << noteLink->text << "\" " << noteLink->target->uuid << ")";
        } else if (const auto* tag = std::get_if<TagInline>(&item)) {
            out << "tag(" << tag->name << ")";
        } else if (const auto* attachment = std::get_if<AttachmentInline>(&item)) {
            out << "attachment(" << attachment->attachment->identifier << " " << attachment->attachment->typeUTI << ")";
        }
        out << " ";
    }
    out << "]";
}

// Calls itself for nested items, so it goes as deep as the list does. The braces for children
// appear just where there are some, and the kind of a nested list is not printed.
inline void printItems(const std::vector<ListItem>& items, std::ostream& out) {
    out << "{";
    for (const ListItem& item : items) {
        printInlines(item.inlines, out);
        if (!item.children.empty()) printItems(item.children, out);
        out << " ";
    }
    out << "}";
}

// Each form starts with a line break, which puts the blocks of a vector on lines of their own.
inline void PrintTo(const Block& block, std::ostream* out) {
    std::visit(
        [out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            // The choice is made at compile time, so a branch may use members that its own kind
            // alone has. A kind added to the payload without a branch here would compile and print
            // as "divider".
            if constexpr (std::is_same_v<T, HeadingBlock>) {
                *out << "\nheading" << value.level << " ";
                printInlines(value.inlines, *out);
            } else if constexpr (std::is_same_v<T, ParagraphBlock>) {
                *out << "\nparagraph ";
                printInlines(value.inlines, *out);
            } else if constexpr (std::is_same_v<T, ListBlock>) {
                *out << "\nlist " << toString(value.kind) << " ";
                printItems(value.items, *out);
            } else if constexpr (std::is_same_v<T, ChecklistBlock>) {
                *out << "\nchecklist";
                // A ticked item at indent 1 starts with "(x indent 1 ", an open one with a space
                // in place of the "x".
                for (const CheckItem& item : value.items) {
                    *out << " (" << (item.done ? "x" : " ") << " indent " << item.indent << " ";
                    printInlines(item.inlines, *out);
                    *out << ")";
                }
            } else if constexpr (std::is_same_v<T, CodeBlock>) {
                *out << "\ncode \"" << value.text << "\"";
            } else if constexpr (std::is_same_v<T, QuoteBlock>) {
                *out << "\nquote {";
                // Goes back through PrintTo, so a list or code inside a quote gets its full form.
                for (const Block& inner : value.blocks) PrintTo(inner, out);
                *out << "}";
            } else if constexpr (std::is_same_v<T, TableBlock>) {
                *out << "\ntable rows " << value.rows.size();
            } else if constexpr (std::is_same_v<T, ImageBlock>) {
                *out << "\nimage " << value.attachment->identifier;
            } else if constexpr (std::is_same_v<T, AttachmentBlock>) {
                *out << "\nattachment " << value.attachment->identifier << " " << value.attachment->typeUTI;
            } else {
                *out << "\ndivider";
            }
        },
        block.payload());
}

}  // namespace velloran
