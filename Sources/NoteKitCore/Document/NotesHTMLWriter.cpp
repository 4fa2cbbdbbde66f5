/*
 * Turns note blocks into HTML by plain string building. document wraps html, html joins what
 * render gives for each block, and render picks a function by the type of the block's payload.
 * Headings, paragraphs, lists, checklists and tables all bring their text to renderInlines, while
 * a quote calls html again for its inner blocks. The Links choice is handed down to anchor, where
 * it decides between a link and plain text. No state outlives a call; within a checklist, the
 * recursion shares one index.
 */
#include "NoteKitCore/Document/NotesHTMLWriter.h"

#include <algorithm>

#include "NoteKitCore/Document/InlineImage.h"
#include "Platform/Base64.h"
#include "Platform/HTMLEscape.h"
#include "Platform/Overloaded.h"
#include "Platform/WebURL.h"

namespace velloran::NotesHTMLWriter {

namespace {

// Italic innermost, then bold, strike-through and underline outermost; empty pieces stay empty.
std::string wrap(const std::string& piece, Style style) {
    // Keeps a blank line inside styled text from leaving an empty element behind.
    if (piece.empty()) return "";
    std::string out = piece;
    if (style.italic) out = "<i>" + out + "</i>";
    if (style.bold) out = "<b>" + out + "</b>";
    if (style.strike) out = "<s>" + out + "</s>";
    if (style.underline) out = "<u>" + out + "</u>";
    return out;
}

// Styles each line on its own, so no style element spans a line break: bold "a", a newline and "b"
// become two b elements with a br between them. Empty text runs the loop once and yields nothing.
std::string renderText(std::string_view text, Style style) {
    std::string out;
    size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        out += wrap(HTMLEscape::text(text.substr(start, end == std::string_view::npos ? end : end - start)), style);
        if (end == std::string_view::npos) break;
        out += "<br>";
        start = end + 1;
    }
    return out;
}

// An address that may not become a link is written after the link's text, as in the published notes.
std::string anchor(const std::string& url, const std::string& text, Links links) {
    // Text that already is the address is written once, not repeated in brackets.
    if (links == Links::webAndMail && !WebURL::isLinkTarget(url))
        return HTMLEscape::text(text == url ? text : text + "（" + url + "）");
    return "<a href=\"" + HTMLEscape::textAndQuotes(url) + "\">" + HTMLEscape::text(text) + "</a>";
}

std::string renderInlines(const Inlines& inlines, Links links) {
    std::string out;
    for (const auto& item : inlines) {
        std::visit(overloaded{
                       [&](const TextInline& text) { out += renderText(text.text, text.style); },
                       [&](const LinkInline& link) { out += anchor(link.url, link.text, links); },
                       [&](const NoteLinkInline& link) {
                           // Links::all overrides the caller's choice, so a link to a note skips
                           // the address check and stays a link in either mode. The target must be
                           // set, as it is dereferenced here.
                           out += anchor(link.target->notesURL(), link.text, Links::all);
                       },
                       [&](const TagInline& tag) { out += "#" + HTMLEscape::text(tag.name); },
                       [](const AttachmentInline&) {},
                   },
                   item);
    }
    return out;
}

std::string renderList(ListKind kind, const std::vector<ListItem>& items, Links links) {
    if (items.empty()) return "";
    std::string element = kind == ListKind::numbered ? "ol" : "ul";
    std::string out = "<" + element + ">";
    for (const auto& item : items) {
        out += "<li>" + renderInlines(item.inlines, links);
        // The child list goes inside its parent's li element. Without a childKind of their own,
        // children take the kind of the list around them, so those under a numbered item are
        // numbered too.
        if (!item.children.empty()) out += renderList(item.childKind.value_or(kind), item.children, links);
        out += "</li>";
    }
    return out + "</" + element + ">";
}

// Indents below 0 count as 0, like in the Markdown export.
int64_t indentOf(const CheckItem& item) { return std::max<int64_t>(item.indent, 0); }

// Turns the flat, indented checklist into nested "ul" elements, from `index` on, at `level`.
void renderChecks(const std::vector<CheckItem>& items, int64_t level, size_t& index, Links links, std::string& out) {
    // The ul opens only once an item of exactly this level turns up, so skipped levels leave no
    // empty lists. Indents 0, 2, 1 give one outer item holding two lists side by side, first the
    // one for indent 2, then the one for indent 1.
    bool opened = false;
    while (index < items.size()) {
        int64_t indent = indentOf(items[index]);
        // The index stays on the shallower item, which the caller's loop then takes up.
        if (indent < level) break;
        if (indent > level) {
            // Reached only before this level's first item, because deeper items after an item are
            // consumed by the call inside its li element.
            renderChecks(items, indent, index, links, out);
            continue;
        }
        if (!opened) out += "<ul>";
        opened = true;
        const auto& item = items[index++];
        // The done state survives only as a ballot box character in the text, since the dialect
        // has no checklists.
        out += std::string("<li>") + (item.done ? "\u2611 " : "\u2610 ") + renderInlines(item.inlines, links);
        if (index < items.size() && indentOf(items[index]) > level) renderChecks(items, level + 1, index, links, out);
        out += "</li>";
        if (index >= items.size()) {
            out += "</ul>";
            return;
        }
    }
    if (opened) out += "</ul>";
}

std::string renderTable(const std::vector<TableRow>& rows, Links links) {
    if (rows.empty()) return "";
    std::string out = "<table>";
    for (const auto& row : rows) {
        out += "<tr>";
        for (const auto& cell : row) out += "<td>" + renderInlines(cell, links) + "</td>";
        out += "</tr>";
    }
    return out + "</table>";
}

std::string mediaType(const InlineImage& image) {
    if (image.uti == "public.jpeg") return "image/jpeg";
    if (auto type = UniformType::fromIdentifier(image.uti); type && type->preferredMIMEType)
        return *type->preferredMIMEType;
    // Last resort when the type identifier yields no MIME type: an extension of "png" gives
    // "image/png".
    return "image/" + image.fileExtension;
}

// A picture on a line of its own, as Notes shows it: Notes would put pictures written one after
// another into one paragraph, which reads back as its first picture only.
std::string pictureLine(std::string_view escapedSource) {
    // The source goes in as it stands, so it must not hold a raw double quote, which would end the
    // attribute early.
    return "<div><img src=\"" + std::string(escapedSource) + "\"></div>";
}

std::string renderImage(const Attachment& attachment, Links links) {
    std::string source = attachment.filePath.value_or("");
    // A source that is already a data URL is passed on without loading a file, with only escaping
    // applied.
    if (source.starts_with("data:image/")) return pictureLine(HTMLEscape::textAndQuotes(source));
    if (source.starts_with("/")) {
        if (auto image = InlineImage::load(attachment))
            return pictureLine("data:" + mediaType(*image) + ";base64," + Base64::encode(image->data));
        // A file that can't be loaded still leaves a trace in the output, as a reference to its
        // path.
        return "<p>" + anchor("file://" + source, "图片", links) + "</p>";
    }
    if (source.empty()) return "";
    return "<p>" + anchor(source, "图片", links) + "</p>";
}

std::string render(const Block& block, Links links) {
    return std::visit(
        overloaded{
            [links](const HeadingBlock& heading) -> std::string {
                // Levels outside 1 to 3 are clamped: 0 becomes h1 and 5 becomes h3.
                std::string element = heading.level <= 1 ? "h1" : heading.level == 2 ? "h2" : "h3";
                return "<" + element + ">" + renderInlines(heading.inlines, links) + "</" + element + ">";
            },
            [links](const ParagraphBlock& paragraph) -> std::string {
                auto inner = renderInlines(paragraph.inlines, links);
                // A paragraph can come out empty although it has inlines, for example when they
                // are all attachments, and is then dropped.
                return inner.empty() ? "" : "<p>" + inner + "</p>";
            },
            [links](const ListBlock& list) { return renderList(list.kind, list.items, links); },
            [links](const ChecklistBlock& checklist) {
                std::string out;
                // Starting at level 0 consumes the whole list, as indentOf never returns less than
                // 0.
                size_t index = 0;
                renderChecks(checklist.items, 0, index, links, out);
                return out;
            },
            [](const CodeBlock& code) { return "<pre>" + HTMLEscape::text(code.text) + "</pre>"; },
            [links](const QuoteBlock& quote) -> std::string {
                auto inner = html(quote.blocks, links);
                return inner.empty() ? "" : "<blockquote>" + inner + "</blockquote>";
            },
            [links](const TableBlock& table) { return renderTable(table.rows, links); },
            [links](const ImageBlock& image) { return renderImage(*image.attachment, links); },
            [](const AttachmentBlock& block) {
                const auto& attachment = *block.attachment;
                // The label falls back from the file name to the type identifier, then to a fixed
                // word.
                std::string name = attachment.filename          ? *attachment.filename
                                   : !attachment.typeUTI.empty() ? attachment.typeUTI
                                                                 : "附件";
                return "<p>" + HTMLEscape::text(name) + "</p>";
            },
            [](const DividerBlock&) -> std::string { return "<hr>"; },
        },
        block.payload());
}

}  // namespace

std::string html(const Blocks& blocks, Links links) {
    std::string out;
    // Blocks that render to nothing leave no separator or gap.
    for (const auto& block : blocks) out += render(block, links);
    return out;
}

std::string document(const Blocks& blocks, Links links) {
    return "<html><body>" + html(blocks, links) + "</body></html>";
}

}  // namespace velloran::NotesHTMLWriter
