#include "NoteKitCore/Document/MarkdownExporter.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "Platform/Overloaded.h"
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

// Hyphens, colons, pipes and blanks with a hyphen and a pipe or colon: under a line with pipes it
// would make a table's delimiter row.
bool isDelimiterRow(std::string_view line) {
    bool hyphen = false, separator = false;
    for (char c : line) {
        if (c == '-') hyphen = true;
        else if (c == '|' || c == ':') separator = true;
        else if (!isBlank(c)) return false;
    }
    return hyphen && separator;
}

// Where a backslash must go so that a line does not open a heading, list item, quote, thematic break
// or table; npos when the line reads as plain text already. Up to three leading spaces do not count.
size_t lineStartEscape(std::string_view line) {
    if (isDelimiterRow(line)) return line.find('-');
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

const char* blankReference(char c) { return c == ' ' ? "&#32;" : "&#9;"; }

// Where a piece of text stands: at the start of a block, at the start of a later line, or inside one.
enum class Position { inside, lineStart };

// Readers that link bare addresses on their own (GitHub's) start a link at "://" after a scheme and at
// "www."; the link would run on through what follows the address and show the escapes inside it.
// Where such readers matter, a backslash before the ":" or the "." keeps the text plain in every reader.
bool startsAutolink(std::string_view line, size_t at) {
    auto rest = line.substr(at);
    return (rest.starts_with("://") && at > 0 && isASCIILetter(line[at - 1])) ||
           (rest.starts_with(".") && at >= 3 && line.substr(at - 3, 3) == "www");
}

// Backslashes before the characters that would otherwise turn text into markup: always before
// \ * ` [ ] _ and ~; before "<" that could open a tag or an autolink, "&" that opens an entity, the
// ":" or "." where a bare address would be linked (when asked); and before the marker of a line that
// would open a block. A blank that starts a line is written as a character reference: import strips it there, and
// four columns of it would open a code block.
std::string escape(std::string_view text, Position at, Breaks breaks, BareAddresses addresses) {
    std::string out;
    out.reserve(text.size() + 8);
    size_t lineStart = 0;
    bool startsLine = at == Position::lineStart;
    for (;;) {
        size_t end = text.find('\n', lineStart);
        auto line = text.substr(lineStart, end == std::string_view::npos ? end : end - lineStart);
        size_t i = 0;
        size_t mark = std::string_view::npos;
        if (startsLine && !line.empty() && isBlank(line[0])) {
            out += blankReference(line[0]);
            i = 1;
        } else if (startsLine) {
            mark = lineStartEscape(line);
        }
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (i == mark) out += '\\';
            switch (c) {
                case '\\': case '*': case '`': case '[': case ']': case '_': case '~': out += '\\'; break;
                case '<':
                    if (i + 1 < line.size() && !isBlank(line[i + 1])) out += '\\';
                    break;
                case '&':
                    if (startsEntity(line.substr(i + 1))) out += '\\';
                    break;
                case ':': case '.':
                    if (addresses == BareAddresses::unlinked && startsAutolink(line, i)) out += '\\';
                    break;
                case '\r': out += "&#13;"; continue;
                default: break;
            }
            out += c;
        }
        if (end == std::string_view::npos) break;
        switch (breaks) {
            case Breaks::hard: out += "\\\n"; break;
            case Breaks::inlineTag: out += "<br>"; break;
            case Breaks::space: out += ' '; break;
        }
        startsLine = breaks == Breaks::hard;
        lineStart = end + 1;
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
std::string renderText(std::string_view text, Style style, Position at, Breaks breaks, BareAddresses addresses) {
    if (text.empty()) return "";
    if (style.underline) at = Position::inside;
    std::string out;
    if (!style.bold && !style.italic && !style.strike) {
        out = escape(text, at, breaks, addresses);
    } else {
        size_t lead = edgeSpace(text, false);
        size_t trail = lead == text.size() ? 0 : edgeSpace(text, true);
        std::string core =
            escape(text.substr(lead, text.size() - lead - trail), Position::inside, breaks, addresses);
        if (!core.empty()) {
            std::string emphasis = style.bold && style.italic ? "***" : style.bold ? "**" : style.italic ? "*" : "";
            core = emphasis + core + emphasis;
            if (style.strike) core = "~~" + core + "~~";
        }
        out = escape(text.substr(0, lead), at, breaks, addresses) + core +
              escape(text.substr(text.size() - trail), Position::inside, breaks, addresses);
    }
    return style.underline ? "<u>" + out + "</u>" : out;
}

std::string renderInlines(const Inlines& inlines, Breaks breaks, BareAddresses addresses) {
    std::string out;
    auto position = [&] {
        return out.empty() || (out.back() == '\n' && breaks == Breaks::hard) ? Position::lineStart : Position::inside;
    };
    // Neighbouring runs of one style are escaped as one text, so that "-" and " x" cannot meet as a marker.
    std::string pending;
    Style pendingStyle;
    auto flush = [&] {
        out += renderText(pending, pendingStyle, position(), breaks, addresses);
        pending.clear();
    };
    // No reader links an address inside a link's text again, so an address shown there stays as written.
    auto linkText = [&](std::string_view text) {
        return "[" + escape(text, Position::inside, breaks, BareAddresses::left) + "]";
    };
    for (const auto& item : inlines) {
        const auto* text = std::get_if<TextInline>(&item);
        if (!pending.empty() && (!text || text->style != pendingStyle)) flush();
        std::visit(overloaded{
                       [&](const TextInline& text) {
                           pendingStyle = text.style;
                           pending += text.text;
                       },
                       [&](const LinkInline& link) {
                           out += linkText(link.text) + "(" + destination(link.url) + ")";
                       },
                       [&](const NoteLinkInline& link) {
                           out += linkText(link.text) + "(" + destination(link.target->notesURL()) + ")";
                       },
                       [&](const TagInline& tag) { out += "#" + tag.name; },
                       [](const AttachmentInline&) {},
                   },
                   item);
    }
    if (!pending.empty()) flush();
    return out;
}

}  // namespace

// Import drops the blanks at the end of a block and ignores a hard break there, so the last blank is
// written as a reference and trailing breaks as "<br>" (a "<br>" alone would open an HTML block, so
// that one is a reference too).
std::string blockText(const Inlines& inlines, Breaks breaks, BareAddresses addresses) {
    std::string out = renderInlines(inlines, breaks, addresses);
    if (!out.empty() && isBlank(out.back())) {
        char blank = out.back();
        out.pop_back();
        out += blankReference(blank);
    }
    size_t trailing = 0;
    while (out.size() >= 2 * (trailing + 1) && out.compare(out.size() - 2 * (trailing + 1), 2, "\\\n") == 0)
        ++trailing;
    if (trailing > 0) {
        out.resize(out.size() - 2 * trailing);
        if (out.empty() && trailing == 1) return "&#10;";
        for (size_t i = 0; i < trailing; ++i) out += "<br>";
    }
    return out;
}

// A run of "#" that ends the text would read as the closing marks.
std::string headingText(const Inlines& inlines, BareAddresses addresses) {
    std::string out = blockText(inlines, Breaks::inlineTag, addresses);
    size_t run = out.find_last_not_of('#');
    bool closing = run != out.size() - 1 && (run == std::string::npos || isBlank(out[run]));
    if (closing) out.insert(run == std::string::npos ? 0 : run + 1, "\\");
    return out;
}

std::string cellText(const Inlines& inlines, Breaks breaks, BareAddresses addresses) {
    std::string out;
    for (char c : renderInlines(inlines, breaks, addresses)) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// Backslash escapes and entities are read in destinations too, so both forms escape them. Entities
// are decoded there before backslashes, so an "&" that would open one is itself written as an entity.
std::string destination(std::string_view url) {
    bool pointed = url.find_first_of(" ()<>\t") != std::string_view::npos;
    std::string out = pointed ? "<" : "";
    for (size_t i = 0; i < url.size(); ++i) {
        char c = url[i];
        if (c == '&' && startsEntity(url.substr(i + 1))) {
            out += "&amp;";
            continue;
        }
        if (c == '\\' || (pointed && (c == '<' || c == '>'))) out += '\\';
        out += c;
    }
    return pointed ? out + ">" : out;
}

namespace {

std::string repeat(std::string_view piece, int64_t times) {
    std::string out;
    for (int64_t i = 0; i < times; ++i) out += piece;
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

// Writes the whole document into one buffer. Quotes and list items push what starts each of their
// lines ("> ", or the width of a list marker) onto a prefix, written when a line gets its first
// character, so nested blocks are written once and never re-prefixed.
class Writer {
public:
    Writer(const ImagePath& imagePath, Lossy& lossy) : imagePath_(imagePath), lossy_(lossy) {}

    // Top-level blocks apart by a blank line; blocks that write nothing leave no trace.
    std::string document(const Blocks& blocks) {
        Marker previous = Marker::none;
        bool previousAlternate = false;
        for (const auto& block : blocks) {
            size_t mark = out_.size();
            if (mark > 0) out_ += "\n\n";
            size_t start = out_.size();
            lineOpen_ = false;
            Marker marker = markerOf(block);
            bool alternate = marker != Marker::none && marker == previous && !previousAlternate;
            write(block, alternate);
            if (out_.size() == start) {
                out_.resize(mark);
                continue;
            }
            previous = marker;
            previousAlternate = alternate;
        }
        if (!out_.empty()) out_ += "\n";
        return std::move(out_);
    }

private:
    // Text whose line breaks start new lines under the current prefix.
    void text(std::string_view piece) {
        size_t start = 0;
        for (;;) {
            size_t end = piece.find('\n', start);
            auto line = piece.substr(start, end == std::string_view::npos ? end : end - start);
            if (!line.empty()) {
                openLine();
                out_ += line;
            }
            if (end == std::string_view::npos) return;
            newline();
            start = end + 1;
        }
    }

    void openLine() {
        if (lineOpen_) return;
        out_ += prefix_;
        lineOpen_ = true;
    }

    // Ends the line; an empty line gets the prefix without its trailing blanks (">" inside a quote).
    void newline() {
        if (!lineOpen_) out_.append(prefix_, 0, prefix_.find_last_not_of(' ') + 1);
        out_ += '\n';
        lineOpen_ = false;
    }

    void push(std::string_view piece) { prefix_ += piece; }
    void pop(size_t length) { prefix_.resize(prefix_.size() - length); }

    // Blocks inside a quote, one line apart; an empty block is an empty line. A list right after a
    // list with the same marker would continue it on import, so it takes the other marker.
    void quoted(const Blocks& blocks) {
        Marker previous = Marker::none;
        bool previousAlternate = false;
        bool first = true;
        for (const auto& block : blocks) {
            if (!first) newline();
            first = false;
            size_t start = out_.size();
            Marker marker = markerOf(block);
            bool alternate = marker != Marker::none && marker == previous && !previousAlternate;
            write(block, alternate);
            if (out_.size() == start) continue;
            previous = marker;
            previousAlternate = alternate;
        }
        if (!lineOpen_) {
            out_.append(prefix_, 0, prefix_.find_last_not_of(' ') + 1);
            lineOpen_ = true;
        }
    }

    // Children are indented by the width of their parent's marker, so that "1. " items nest too;
    // so are the lines after a break in an item's text.
    void list(ListKind kind, const std::vector<ListItem>& items, bool alternate) {
        int number = 0;
        bool first = true;
        for (const auto& item : items) {
            if (!first) newline();
            first = false;
            std::string marker = kind == ListKind::numbered ? std::to_string(++number) + (alternate ? ") " : ". ")
                                                            : (alternate ? "+ " : "- ");
            openLine();
            out_ += marker;
            push(std::string(marker.size(), ' '));
            text(blockText(item.inlines, Breaks::hard, BareAddresses::left));
            if (!item.children.empty()) {
                newline();
                list(item.childKind.value_or(kind), item.children, false);
            }
            pop(marker.size());
        }
    }

    void checklist(const std::vector<CheckItem>& items, bool alternate) {
        bool first = true;
        for (const auto& item : items) {
            if (!first) newline();
            first = false;
            std::string indent = repeat("  ", std::max<int64_t>(item.indent, 0));
            openLine();
            out_ += indent + (alternate ? "+ " : "- ") + (item.done ? "[x] " : "[ ] ");
            push(indent + "  ");
            text(blockText(item.inlines, Breaks::hard, BareAddresses::left));
            pop(indent.size() + 2);
        }
    }

    void table(const std::vector<TableRow>& rows) {
        size_t columns = 0;
        for (const auto& row : rows) columns = std::max(columns, row.size());
        if (columns < 1) return;
        auto line = [&](const TableRow* row) {
            openLine();
            out_ += "|";
            for (size_t i = 0; i < columns; ++i) {
                out_ += " ";
                if (!row) {
                    out_ += "---";
                } else if (i < row->size()) {
                    out_ += cellText((*row)[i], Breaks::space, BareAddresses::left);
                }
                out_ += " |";
            }
        };
        line(&rows[0]);
        newline();
        line(nullptr);
        for (size_t i = 1; i < rows.size(); ++i) {
            newline();
            line(&rows[i]);
        }
    }

    void heading(const HeadingBlock& heading) {
        openLine();
        out_ += repeat("#", std::max<int64_t>(heading.level, 1)) + " " + headingText(heading.inlines, BareAddresses::left);
    }

    void write(const Block& block, bool alternate) {
        std::visit(overloaded{
                       [&](const HeadingBlock& payload) { heading(payload); },
                       [&](const ParagraphBlock& payload) { text(blockText(payload.inlines, Breaks::hard, BareAddresses::left)); },
                       [&](const ListBlock& payload) {
                           if (payload.kind == ListKind::dashed) lossy_.push_back("短横线列表按圆点列表导出");
                           list(payload.kind, payload.items, alternate);
                       },
                       [&](const ChecklistBlock& payload) { checklist(payload.items, alternate); },
                       [&](const CodeBlock& payload) {
                           std::string fence(fenceLength(payload.text), '`');
                           text(fence);
                           newline();
                           text(payload.text);
                           newline();
                           text(fence);
                       },
                       [&](const QuoteBlock& payload) {
                           push("> ");
                           quoted(payload.blocks);
                           pop(2);
                       },
                       [&](const TableBlock& payload) {
                           // A note's table has no column alignment: the delimiter row loses nothing.
                           if (payload.rows.empty()) lossy_.push_back("表格没有读到单元格");
                           table(payload.rows);
                       },
                       [&](const ImageBlock& payload) {
                           const auto& path = payload.attachment->filePath;
                           if (path && path->empty()) lossy_.push_back("图片没有对应的媒体文件");
                           text("![](" + destination(imageTarget(*payload.attachment, imagePath_)) + ")");
                       },
                       [&](const AttachmentBlock& payload) {
                           const auto& uti = payload.attachment->typeUTI;
                           lossy_.push_back("附件 " + uti + " 只保留了标识");
                           text("[" + (uti.empty() ? std::string("附件") : uti) + "](" +
                                destination(payload.attachment->identifier) + ")");
                       },
                       [&](const DividerBlock&) { text("---"); },
                   },
                   block.payload());
    }

    const ImagePath& imagePath_;
    Lossy& lossy_;
    std::string out_;
    std::string prefix_;
    bool lineOpen_ = false;
};

}  // namespace

MarkdownExport exportBlocks(const Blocks& blocks, const ImagePath& imagePath) {
    MarkdownExport result;
    result.markdown = Writer(imagePath, result.lossy).document(blocks);
    return result;
}

MarkdownExport exportDocument(const NoteDoc& doc, const ImagePath& imagePath) {
    return exportBlocks(doc.blocks, imagePath);
}

}  // namespace velloran::MarkdownExporter
