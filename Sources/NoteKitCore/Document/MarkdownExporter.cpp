#include "NoteKitCore/Document/MarkdownExporter.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "Platform/Unicode.h"

namespace velloran::MarkdownExporter {

namespace {

using Lossy = std::vector<std::string>;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A run of "=" or "-" and nothing but blanks after it: under a line of text it makes a heading.
bool isUnderline(std::string_view rest, char mark) {
    size_t run = rest.find_first_not_of(mark);
    return run != 0 && (run == std::string_view::npos || rest.find_first_not_of(" \t", run) == std::string_view::npos);
}

// Where a backslash must go so that a line does not open a heading, list item, quote or thematic
// break; npos when the line reads as plain text already. Up to three leading spaces do not count.
size_t lineStartEscape(std::string_view line) {
    size_t start = 0;
    while (start < 3 && start < line.size() && line[start] == ' ') ++start;
    auto rest = line.substr(start);
    if (rest.empty()) return std::string_view::npos;
    auto endsMarker = [&](size_t at) { return at >= rest.size() || isBlank(rest[at]); };
    switch (rest[0]) {
        case '>': return start;
        case '#': {
            size_t run = rest.find_first_not_of('#');
            if (run == std::string_view::npos) run = rest.size();
            return run <= 6 && endsMarker(run) ? start : std::string_view::npos;
        }
        case '+': return endsMarker(1) ? start : std::string_view::npos;
        case '=': return isUnderline(rest, '=') ? start : std::string_view::npos;
        case '-': {
            if (endsMarker(1) || isUnderline(rest, '-')) return start;
            bool rule = std::all_of(rest.begin(), rest.end(), [](char c) { return c == '-' || isBlank(c); }) &&
                        std::count(rest.begin(), rest.end(), '-') >= 3;
            return rule ? start : std::string_view::npos;
        }
        default: break;
    }
    size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    if (digits >= 1 && digits <= 9 && digits < rest.size() && (rest[digits] == '.' || rest[digits] == ')') &&
        endsMarker(digits + 1))
        return start + digits;
    return std::string_view::npos;
}

// "&name;", "&#123;" or "&#x1F;" right after an "&": an entity that import would decode.
bool startsEntity(std::string_view rest) {
    size_t i = 0;
    auto run = [&](auto accepts, size_t limit) {
        size_t n = 0;
        while (i < rest.size() && n < limit && accepts(rest[i])) ++i, ++n;
        return n;
    };
    if (i < rest.size() && rest[i] == '#') {
        ++i;
        if (i < rest.size() && (rest[i] == 'x' || rest[i] == 'X')) {
            ++i;
            if (!run(isHexDigit, 6)) return false;
        } else if (!run(isDigit, 7)) {
            return false;
        }
    } else {
        if (i >= rest.size() || !isASCIILetter(rest[i])) return false;
        run([](char c) { return isASCIILetter(c) || isDigit(c); }, 32);
    }
    return i < rest.size() && rest[i] == ';';
}

// Where a piece of text stands: at the start of a block, at the start of a later line, or inside one.
enum class Position { inside, lineStart, blockStart };

// Backslashes before the characters that would otherwise turn text into markup: always before
// \ * ` [ ] _ and ~; before "<" that could open a tag, "&" that opens an entity; and before the
// marker of a line that would open a block. A blank that starts a block is written as a character
// reference: import strips it there, and four columns of it would open a code block.
std::string escape(std::string_view text, Position at) {
    std::string out;
    out.reserve(text.size() + 8);
    size_t lineStart = 0;
    size_t mark = at == Position::inside ? std::string_view::npos : lineStartEscape(text);
    size_t i = 0;
    if (at == Position::blockStart && !text.empty() && isBlank(text[0])) {
        out += text[0] == ' ' ? "&#32;" : "&#9;";
        mark = std::string_view::npos;
        i = 1;
    }
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (mark != std::string_view::npos && i == lineStart + mark) out += '\\';
        switch (c) {
            case '\\': case '*': case '`': case '[': case ']': case '_': case '~': out += '\\'; break;
            case '<':
                if (i + 1 < text.size() && (isASCIILetter(text[i + 1]) || text[i + 1] == '/' ||
                                            text[i + 1] == '!' || text[i + 1] == '?'))
                    out += '\\';
                break;
            case '&':
                if (startsEntity(text.substr(i + 1))) out += '\\';
                break;
            default: break;
        }
        out += c;
        if (c == '\n') {
            lineStart = i + 1;
            auto end = text.find('\n', lineStart);
            mark = lineStartEscape(text.substr(lineStart, end == std::string_view::npos ? end : end - lineStart));
        }
    }
    return out;
}

// The length of the white space that ends the text (`fromEnd`) or starts it.
size_t edgeSpace(std::string_view text, bool fromEnd) {
    auto bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t offset = fromEnd ? length : 0;
    while (fromEnd ? offset > 0 : offset < length) {
        int32_t next = offset;
        UChar32 c;
        if (fromEnd) U8_PREV(bytes, 0, next, c);
        else U8_NEXT(bytes, next, length, c);
        if (c < 0 || !Unicode::isWhiteSpace(static_cast<char32_t>(c))) break;
        offset = next;
    }
    return static_cast<size_t>(fromEnd ? length - offset : offset);
}

// Emphasis innermost, then "~~", then "<u>" outermost. Emphasis and strike-through markers only
// count when they touch the text, so white space at the edges of the run stays outside them.
std::string renderText(std::string_view text, Style style, Position at) {
    if (text.empty()) return "";
    if (style.underline) at = Position::inside;
    std::string out;
    if (!style.bold && !style.italic && !style.strike) {
        out = escape(text, at);
    } else {
        size_t lead = edgeSpace(text, false);
        size_t trail = lead == text.size() ? 0 : edgeSpace(text, true);
        std::string core = escape(text.substr(lead, text.size() - lead - trail), Position::inside);
        if (!core.empty()) {
            std::string emphasis = style.bold && style.italic ? "***" : style.bold ? "**" : style.italic ? "*" : "";
            core = emphasis + core + emphasis;
            if (style.strike) core = "~~" + core + "~~";
        }
        out = escape(text.substr(0, lead), at) + core + escape(text.substr(text.size() - trail), Position::inside);
    }
    return style.underline ? "<u>" + out + "</u>" : out;
}

// A link destination as written; in angle brackets when it holds a space or a parenthesis, which
// would end a bare destination (media paths live below "Group Containers").
std::string destination(const std::string& url) {
    if (url.find_first_of(" ()<>\t") == std::string::npos) return url;
    std::string out = "<";
    for (char c : url) {
        if (c == '<' || c == '>' || c == '\\') out += '\\';
        out += c;
    }
    return out + ">";
}

std::string renderInlines(const Inlines& inlines) {
    std::string out;
    for (const auto& item : inlines) {
        std::visit(
            [&](const auto& payload) {
                using T = std::decay_t<decltype(payload)>;
                if constexpr (std::is_same_v<T, TextInline>)
                    out += renderText(payload.text, payload.style,
                                      out.empty()         ? Position::blockStart
                                      : out.back() == '\n' ? Position::lineStart
                                                          : Position::inside);
                else if constexpr (std::is_same_v<T, LinkInline>)
                    out += "[" + escape(payload.text, Position::inside) + "](" + destination(payload.url) + ")";
                else if constexpr (std::is_same_v<T, NoteLinkInline>)
                    out += "[" + escape(payload.text, Position::inside) + "](" + destination(payload.target.notesURL()) + ")";
                else if constexpr (std::is_same_v<T, TagInline>)
                    out += "#" + payload.name;
            },
            item);
    }
    return out;
}

std::string repeat(std::string_view piece, int64_t times) {
    std::string out;
    for (int64_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Children are indented by the width of their parent's marker, so that "1. " items nest too.
std::string renderList(ListKind kind, const std::vector<ListItem>& items, const std::string& indent, bool alternate) {
    std::vector<std::string> entries;
    int number = 0;
    for (const auto& item : items) {
        std::string marker = kind == ListKind::numbered ? std::to_string(++number) + (alternate ? ") " : ". ")
                                                        : (alternate ? "+ " : "- ");
        entries.push_back(indent + marker + renderInlines(item.inlines));
        if (!item.children.empty())
            entries.push_back(renderList(kind, item.children, indent + std::string(marker.size(), ' '), false));
    }
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i) out += (i ? "\n" : "") + entries[i];
    return out;
}

size_t fenceLength(std::string_view code) {
    size_t longest = 0, run = 0;
    for (char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::max<size_t>(3, longest + 1);
}

std::string renderTable(const std::vector<TableRow>& rows) {
    size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    if (columns < 1) return "";
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out = "|";
        for (size_t i = 0; i < columns; ++i) out += " " + (i < cells.size() ? cells[i] : "") + " |";
        return out;
    };
    auto cellsOf = [](const TableRow& row) {
        std::vector<std::string> cells;
        for (const auto& cell : row) {
            std::string markdown;
            for (char c : renderInlines(cell)) {
                if (c == '|') markdown += "\\|";
                else markdown += c == '\n' ? ' ' : c;
            }
            cells.push_back(std::move(markdown));
        }
        return cells;
    };
    std::string out = line(cellsOf(rows[0])) + "\n" + line(std::vector<std::string>(columns, "---"));
    for (size_t i = 1; i < rows.size(); ++i) out += "\n" + line(cellsOf(rows[i]));
    return out;
}

std::string imageTarget(const Attachment& attachment, const ImagePath& imagePath) {
    if (imagePath) return imagePath(attachment);
    if (attachment.filePath && !attachment.filePath->empty()) return *attachment.filePath;
    return attachment.identifier;
}

// The list marker a block opens with, for telling two neighbouring lists apart.
enum class Marker { none, bullet, numbered };

Marker markerOf(const Block& block) {
    if (block.is<ChecklistBlock>()) return Marker::bullet;
    if (const auto* list = block.as<ListBlock>())
        return list->kind == ListKind::numbered ? Marker::numbered : Marker::bullet;
    return Marker::none;
}

std::string render(const Block& block, const ImagePath& imagePath, Lossy& lossy, bool alternate);

// The blocks rendered one by one. A list right after a list with the same marker would continue it
// on import, so it takes the other marker ("+" or ")").
std::vector<std::string> renderAll(const Blocks& blocks, const ImagePath& imagePath, Lossy& lossy) {
    std::vector<std::string> out;
    Marker previous = Marker::none;
    bool previousAlternate = false;
    for (const auto& block : blocks) {
        Marker marker = markerOf(block);
        bool alternate = marker != Marker::none && marker == previous && !previousAlternate;
        out.push_back(render(block, imagePath, lossy, alternate));
        if (out.back().empty()) continue;
        previous = marker;
        previousAlternate = alternate;
    }
    return out;
}

std::string render(const Block& block, const ImagePath& imagePath, Lossy& lossy, bool alternate) {
    return std::visit(
        [&](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, HeadingBlock>) {
                return repeat("#", std::max<int64_t>(payload.level, 1)) + " " + renderInlines(payload.inlines);
            } else if constexpr (std::is_same_v<T, ParagraphBlock>) {
                return renderInlines(payload.inlines);
            } else if constexpr (std::is_same_v<T, ListBlock>) {
                if (payload.kind == ListKind::dashed) lossy.push_back("短横线列表按圆点列表导出");
                return renderList(payload.kind, payload.items, "", alternate);
            } else if constexpr (std::is_same_v<T, ChecklistBlock>) {
                std::string out;
                for (const auto& item : payload.items) {
                    if (!out.empty()) out += "\n";
                    out += repeat("  ", std::max<int64_t>(item.indent, 0)) + (alternate ? "+ " : "- ") +
                           (item.done ? "[x] " : "[ ] ") + renderInlines(item.inlines);
                }
                return out;
            } else if constexpr (std::is_same_v<T, CodeBlock>) {
                std::string fence(fenceLength(payload.text), '`');
                return fence + "\n" + payload.text + "\n" + fence;
            } else if constexpr (std::is_same_v<T, QuoteBlock>) {
                std::string inner;
                auto parts = renderAll(payload.blocks, imagePath, lossy);
                for (size_t i = 0; i < parts.size(); ++i) inner += (i ? "\n" : "") + parts[i];
                std::string out;
                size_t start = 0;
                for (;;) {
                    auto end = inner.find('\n', start);
                    auto line = std::string_view(inner).substr(start, end == std::string::npos ? end : end - start);
                    out += line.empty() ? ">" : "> " + std::string(line);
                    if (end == std::string::npos) break;
                    out += "\n";
                    start = end + 1;
                }
                return out;
            } else if constexpr (std::is_same_v<T, TableBlock>) {
                lossy.push_back(payload.rows.empty() ? "表格没有读到单元格" : "表格的对齐方式没有保留");
                return renderTable(payload.rows);
            } else if constexpr (std::is_same_v<T, ImageBlock>) {
                const auto& path = payload.attachment.filePath;
                if (path && path->empty()) lossy.push_back("图片没有对应的媒体文件");
                return "![](" + destination(imageTarget(payload.attachment, imagePath)) + ")";
            } else if constexpr (std::is_same_v<T, AttachmentBlock>) {
                const auto& uti = payload.attachment.typeUTI;
                lossy.push_back("附件 " + uti + " 只保留了标识");
                return "[" + (uti.empty() ? std::string("附件") : uti) + "](" +
                       destination(payload.attachment.identifier) + ")";
            } else {
                return "---";
            }
        },
        block.payload());
}

}  // namespace

MarkdownExport exportBlocks(const Blocks& blocks, const ImagePath& imagePath) {
    MarkdownExport result;
    for (const auto& part : renderAll(blocks, imagePath, result.lossy)) {
        if (part.empty()) continue;
        if (!result.markdown.empty()) result.markdown += "\n\n";
        result.markdown += part;
    }
    if (!result.markdown.empty()) result.markdown += "\n";
    return result;
}

MarkdownExport exportDocument(const NoteDoc& doc, const ImagePath& imagePath) {
    return exportBlocks(doc.blocks, imagePath);
}

}  // namespace velloran::MarkdownExporter
