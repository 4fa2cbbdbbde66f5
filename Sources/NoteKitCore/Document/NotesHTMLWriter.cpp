#include "NoteKitCore/Document/NotesHTMLWriter.h"

#include <algorithm>

#include "NoteKitCore/Document/InlineImage.h"
#include "Platform/Base64.h"

namespace velloran::NotesHTMLWriter {

namespace {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string escapeAttribute(std::string_view text) {
    std::string out;
    for (char c : escape(text)) {
        if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Italic innermost, then bold, strike-through and underline outermost; empty pieces stay empty.
std::string wrap(const std::string& piece, Style style) {
    if (piece.empty()) return "";
    std::string out = piece;
    if (style.italic) out = "<i>" + out + "</i>";
    if (style.bold) out = "<b>" + out + "</b>";
    if (style.strike) out = "<s>" + out + "</s>";
    if (style.underline) out = "<u>" + out + "</u>";
    return out;
}

std::string renderText(std::string_view text, Style style) {
    std::string out;
    size_t start = 0;
    for (;;) {
        auto end = text.find('\n', start);
        out += wrap(escape(text.substr(start, end == std::string_view::npos ? end : end - start)), style);
        if (end == std::string_view::npos) break;
        out += "<br>";
        start = end + 1;
    }
    return out;
}

std::string link(const std::string& url, const std::string& text) {
    return "<a href=\"" + escapeAttribute(url) + "\">" + escape(text) + "</a>";
}

std::string renderInlines(const Inlines& inlines) {
    std::string out;
    for (const auto& item : inlines) {
        std::visit(
            [&](const auto& payload) {
                using T = std::decay_t<decltype(payload)>;
                if constexpr (std::is_same_v<T, TextInline>) out += renderText(payload.text, payload.style);
                else if constexpr (std::is_same_v<T, LinkInline>) out += link(payload.url, payload.text);
                else if constexpr (std::is_same_v<T, NoteLinkInline>) out += link(payload.target.notesURL(), payload.text);
                else if constexpr (std::is_same_v<T, TagInline>) out += "#" + escape(payload.name);
            },
            item);
    }
    return out;
}

std::string renderList(ListKind kind, const std::vector<ListItem>& items) {
    if (items.empty()) return "";
    std::string element = kind == ListKind::numbered ? "ol" : "ul";
    std::string out = "<" + element + ">";
    for (const auto& item : items) {
        out += "<li>" + renderInlines(item.inlines);
        if (!item.children.empty()) out += renderList(kind, item.children);
        out += "</li>";
    }
    return out + "</" + element + ">";
}

// Indents below 0 count as 0, like in the Markdown export.
int64_t indentOf(const CheckItem& item) { return std::max<int64_t>(item.indent, 0); }

// Turns the flat, indented checklist into nested "ul" elements, from `index` on, at `level`.
void renderChecks(const std::vector<CheckItem>& items, int64_t level, size_t& index, std::string& out) {
    bool opened = false;
    while (index < items.size()) {
        int64_t indent = indentOf(items[index]);
        if (indent < level) break;
        if (indent > level) {
            renderChecks(items, indent, index, out);
            continue;
        }
        if (!opened) out += "<ul>";
        opened = true;
        const auto& item = items[index++];
        out += std::string("<li>") + (item.done ? "\u2611 " : "\u2610 ") + renderInlines(item.inlines);
        if (index < items.size() && indentOf(items[index]) > level) renderChecks(items, level + 1, index, out);
        out += "</li>";
        if (index >= items.size()) {
            out += "</ul>";
            return;
        }
    }
    if (opened) out += "</ul>";
}

std::string renderTable(const std::vector<TableRow>& rows) {
    if (rows.empty()) return "";
    std::string out = "<table>";
    for (const auto& row : rows) {
        out += "<tr>";
        for (const auto& cell : row) out += "<td>" + renderInlines(cell) + "</td>";
        out += "</tr>";
    }
    return out + "</table>";
}

std::string mediaType(const InlineImage& image) {
    if (image.uti == "public.jpeg") return "image/jpeg";
    if (auto type = UniformType::fromIdentifier(image.uti); type && type->preferredMIMEType)
        return *type->preferredMIMEType;
    return "image/" + image.fileExtension;
}

std::string renderImage(const Attachment& attachment) {
    std::string source = attachment.filePath.value_or("");
    if (source.starts_with("data:image/")) return "<img src=\"" + escapeAttribute(source) + "\">";
    if (source.starts_with("/")) {
        if (auto image = InlineImage::load(attachment))
            return "<img src=\"data:" + mediaType(*image) + ";base64," + Base64::encode(image->data) + "\">";
        return "<p><a href=\"file://" + escapeAttribute(source) + "\">图片</a></p>";
    }
    if (source.empty()) return "";
    return "<p><a href=\"" + escapeAttribute(source) + "\">图片</a></p>";
}

std::string render(const Block& block) {
    return std::visit(
        [&](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, HeadingBlock>) {
                std::string element = payload.level <= 1 ? "h1" : payload.level == 2 ? "h2" : "h3";
                return "<" + element + ">" + renderInlines(payload.inlines) + "</" + element + ">";
            } else if constexpr (std::is_same_v<T, ParagraphBlock>) {
                auto inner = renderInlines(payload.inlines);
                return inner.empty() ? "" : "<p>" + inner + "</p>";
            } else if constexpr (std::is_same_v<T, ListBlock>) {
                return renderList(payload.kind, payload.items);
            } else if constexpr (std::is_same_v<T, ChecklistBlock>) {
                std::string out;
                size_t index = 0;
                renderChecks(payload.items, 0, index, out);
                return out;
            } else if constexpr (std::is_same_v<T, CodeBlock>) {
                return "<pre>" + escape(payload.text) + "</pre>";
            } else if constexpr (std::is_same_v<T, QuoteBlock>) {
                auto inner = html(payload.blocks);
                return inner.empty() ? "" : "<blockquote>" + inner + "</blockquote>";
            } else if constexpr (std::is_same_v<T, TableBlock>) {
                return renderTable(payload.rows);
            } else if constexpr (std::is_same_v<T, ImageBlock>) {
                return renderImage(payload.attachment);
            } else if constexpr (std::is_same_v<T, AttachmentBlock>) {
                const auto& attachment = payload.attachment;
                std::string name = attachment.filename    ? *attachment.filename
                                   : !attachment.typeUTI.empty() ? attachment.typeUTI
                                                                 : "附件";
                return "<p>" + escape(name) + "</p>";
            } else {
                return "<hr>";
            }
        },
        block.payload());
}

}  // namespace

std::string html(const Blocks& blocks) {
    std::string out;
    for (const auto& block : blocks) out += render(block);
    return out;
}

std::string document(const Blocks& blocks) { return "<html><body>" + html(blocks) + "</body></html>"; }

}  // namespace velloran::NotesHTMLWriter
