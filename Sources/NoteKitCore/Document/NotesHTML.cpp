/*
 * Turns the HTML of a note into the block model, or pulls out just its tables. The parsed tree is
 * walked by convert, which picks a block by element name and sends other elements to flow. Inline
 * content is flattened into styled runs, which classify makes into a code line, a heading or a
 * paragraph. Blocks gather in an Output, which also joins neighbouring code lines and so must be
 * closed with finish.
 */
#include "NoteKitCore/Document/NotesHTML.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/HTMLTree.h"
#include "Platform/Unicode.h"

namespace velloran::NotesHTML {

namespace {

using Nodes = std::vector<HTMLNode>;

// One styled run of text on its way to inlines.
struct Marked {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<std::string> link;
    std::optional<double> fontSize;
    // Has no place in Style; classify reads it to tell code lines, so monospaced words within a
    // mixed line lose the mark.
    bool code = false;
};
using Runs = std::vector<Marked>;

// Elements that break a run of inline content.
constexpr std::array<std::string_view, 16> blockNames{"ul", "ol", "table", "hr", "pre", "blockquote", "div", "p",
                                                      "h1", "h2", "h3", "h4", "h5", "h6", "object", "img"};

const HTMLElement* elementOf(const HTMLNode& node) { return std::get_if<HTMLElement>(&node.kind); }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isBlockElement(const HTMLNode& node) {
    const HTMLElement* element = elementOf(node);
    return element && std::find(blockNames.begin(), blockNames.end(), element->name) != blockNames.end();
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::optional<std::string_view> attribute(const HTMLElement& element, std::string_view name) {
    auto found = element.attributes.find(std::string(name));
    if (found == element.attributes.end()) return std::nullopt;
    return found->second;
}

// Reads a decimal number that must span the whole text.
std::optional<double> number(std::string_view text) {
    // from_chars takes no leading plus, so it is dropped here; the second test keeps "+-5" from
    // passing as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The size of the first "font-size" declaration of a style attribute, "px" ignored.
std::optional<double> fontSize(std::optional<std::string_view> style) {
    if (!style) return std::nullopt;
    std::string_view rest = *style;
    while (!rest.empty()) {
        size_t semicolon = std::min(rest.find(';'), rest.size());
        std::string_view declaration = rest.substr(0, semicolon);
        rest.remove_prefix(std::min(semicolon + 1, rest.size()));

        // Leading colons are skipped, so ":font-size: 18" still counts as a font-size declaration.
        size_t start = declaration.find_first_not_of(':');
        if (start == std::string_view::npos) continue;
        declaration.remove_prefix(start);
        size_t colon = declaration.find(':');
        if (colon == std::string_view::npos || colon + 1 == declaration.size()) continue;

        if (Unicode::asciiLowercased(Unicode::trimSpace(declaration.substr(0, colon))) != "font-size") continue;
        std::string value = Unicode::trimSpace(declaration.substr(colon + 1));
        for (size_t px = value.find("px"); px != std::string::npos; px = value.find("px", px)) value.erase(px, 2);
        // The first font-size decides even when it can't be read: "font-size: 1em; font-size:
        // 18px" gives no size.
        return number(value);
    }
    return std::nullopt;
}

// Whether a user-perceived character of the text is not white space. A character is judged by its
// first code point, so a combining mark on a space leaves the text blank.
bool holdsVisibleCharacter(std::string_view text) {
    std::u32string points = Unicode::codePoints(text);
    for (size_t i = 0; i < points.size(); ++i) {
        if (Unicode::isWhiteSpace(points[i])) continue;
        // Nothing below U+0300 joins the character before it.
        if (i == 0 || points[i] < 0x300) return true;
        // The code point before is white space or a mark already joined to it. If the two form one
        // grapheme, this one is only a mark as well: a space followed by U+0301 stays blank, while
        // a space followed by U+4E2D makes two graphemes and is visible.
        std::string pair = Unicode::fromCodePoints(std::u32string_view(points).substr(i - 1, 2));
        if (Unicode::graphemes(pair).size() > 1) return true;
    }
    return false;
}

// Walks depth first and adds at most one run per text or line break. Each level works on its own
// copy of the style, so a mark holds for the element's descendants and not for its siblings. Flags
// add up on the way down, while the innermost link and readable font size replace outer ones.
void collectRuns(const HTMLNode& node, const Marked& inherited, Runs& out) {
    if (auto* text = std::get_if<HTMLText>(&node.kind)) {
        Marked run = inherited;
        if (holdsVisibleCharacter(text->text)) {
            run.text = text->text;
            out.push_back(std::move(run));
        } else if (text->text.find(' ') != std::string::npos && text->text.find_first_of("\n\r") == std::string::npos) {
            // A space between two styled pieces separates words; line breaks there are only layout.
            run.text = " ";
            out.push_back(std::move(run));
        }
        return;
    }
    const auto& element = std::get<HTMLElement>(node.kind);
    // The break keeps the style around it, so a br inside tt counts as code when classify asks
    // whether the whole line is monospaced.
    if (element.name == "br") {
        Marked run = inherited;
        run.text = "\n";
        out.push_back(std::move(run));
        return;
    }
    Marked style = inherited;
    const std::string& name = element.name;
    if (isOneOf(name, {"b", "strong"})) style.bold = true;
    if (isOneOf(name, {"i", "em"})) style.italic = true;
    if (name == "u") style.underline = true;
    if (isOneOf(name, {"s", "strike", "del"})) style.strike = true;
    if (isOneOf(name, {"tt", "code"})) style.code = true;
    if (name == "a") {
        if (auto href = attribute(element, "href")) style.link = std::string(*href);
    }
    if (auto size = fontSize(attribute(element, "style"))) style.fontSize = size;
    for (const HTMLNode& child : element.children) collectRuns(child, style, out);
}

// The styled runs of the nodes, walked from the default style.
Runs marked(const Nodes& nodes) {
    Runs runs;
    for (const HTMLNode& node : nodes) collectRuns(node, {}, runs);
    return runs;
}

// Takes pointers so that flow and listItems can pass some of the siblings without copying their
// subtrees.
Runs marked(const std::vector<const HTMLNode*>& nodes) {
    Runs runs;
    for (const HTMLNode* node : nodes) collectRuns(*node, {}, runs);
    return runs;
}

// Goes backwards, dropping runs of nothing but newlines, then trims the end of the first run with
// other text and stops. The runs "a\n" and "\n" become "a"; breaks inside the text stay.
Runs trimTrailingBreaks(Runs runs) {
    while (!runs.empty()) {
        std::string& text = runs.back().text;
        if (text.find_first_not_of('\n') == std::string::npos) {
            runs.pop_back();
            continue;
        }
        if (text.ends_with('\n') || text.ends_with('\r')) {
            std::u32string points = Unicode::codePoints(text);
            while (!points.empty() && isLineBreak(points.back())) points.pop_back();
            text = Unicode::fromCodePoints(points);
        }
        break;
    }
    return runs;
}

// Joins everything into one unstyled run, so the table cells that use this keep neither bold nor
// links.
Runs trimPieces(const Runs& runs) {
    std::string joined;
    for (const Marked& run : runs) joined += run.text;
    std::string text = Unicode::trimWhiteSpace(joined);
    if (text.empty()) return {};
    return {Marked{.text = std::move(text)}};
}

Inlines inlines(const Runs& runs, bool trim) {
    Inlines out;
    for (const Marked& run : trim ? trimPieces(runs) : trimTrailingBreaks(runs)) {
        if (run.text.empty()) continue;
        if (run.link && !run.link->empty()) {
            out.push_back(LinkInline{run.text, *run.link});
            continue;
        }
        // A run with a link gets this far only when its href is empty; it then stays text and
        // loses its underline.
        Style style{.bold = run.bold, .italic = run.italic, .underline = run.underline && !run.link, .strike = run.strike};
        for (Inline& piece : BlockBuilder::splitTags(run.text, style)) out.push_back(std::move(piece));
    }
    return out;
}

// A heading block stands for the bold by itself, so its text does not carry it as well.
Inlines stripBold(Inlines inlines) {
    for (Inline& item : inlines)
        if (auto* text = std::get_if<TextInline>(&item)) text->style.bold = false;
    return inlines;
}

std::optional<int64_t> headingLevel(const Runs& runs) {
    if (runs.empty()) return std::nullopt;
    for (const Marked& run : runs)
        if (!run.bold || !run.fontSize) return std::nullopt;
    // Sizes are compared with the first run, not with their neighbours: 18 and 18.5 pass together,
    // 18 and 19 do not. The negated comparison also turns away NaN.
    double size = *runs.front().fontSize;
    for (const Marked& run : runs)
        if (!(std::abs(*run.fontSize - size) < 0.6)) return std::nullopt;
    return BlockBuilder::headingLevelForSize(size);
}

// Blocks in document order. Code lines that follow one another, monospaced lines and preformatted text
// alike, make one code block: an empty monospaced line is one of its lines, any other line ends it.
class Output {
public:
    void push(Block block) {
        // Closes open code first, so that it lands before this block in document order.
        endCode();
        blocks_.push_back(std::move(block));
    }

    // The lines "a", "" and "b" given in turn become "a\n\nb". An absent code_ means no block is
    // open, while an empty string is an open block with one empty line; that is why the test is on
    // the optional and not on its text.
    void codeLines(std::string_view text) {
        if (code_)
            *code_ += '\n';
        else
            code_.emplace();
        *code_ += text;
    }

    // Does nothing when no code is open, so it may be called at any time. Text that codeText
    // reduces to nothing adds no block.
    void endCode() {
        if (!code_) return;
        std::string text = BlockBuilder::codeText(*code_);
        code_.reset();
        if (!text.empty()) blocks_.push_back(CodeBlock{std::move(text)});
    }

    Blocks finish() {
        endCode();
        return std::move(blocks_);
    }

private:
    Blocks blocks_;
    std::optional<std::string> code_;
};

// One line of inline content: a code line when all of its text is monospaced (a break at its end only
// ends it), else a heading or a paragraph; a line of neither ends the code before it.
void classify(const Runs& runs, Output& out) {
    Runs kept;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(kept), [](const Marked& run) { return !run.text.empty(); });
    // Line breaks between elements that are only layout give no runs, and returning without
    // endCode lets the code lines on both sides join.
    if (kept.empty()) return;

    if (std::all_of(kept.begin(), kept.end(), [](const Marked& run) { return run.code; })) {
        std::string text;
        for (const Marked& run : kept) text += run.text;
        while (text.ends_with('\n')) text.pop_back();
        out.codeLines(text);
        return;
    }
    Inlines content = inlines(kept, false);
    // Runs that held only line breaks leave nothing: a div with just a br ends the code before it
    // but adds no paragraph.
    if (content.empty()) {
        out.endCode();
        return;
    }
    if (auto level = headingLevel(kept))
        out.push(HeadingBlock{*level, stripBold(std::move(content))});
    else
        out.push(ParagraphBlock{std::move(content)});
}

std::string plain(const Nodes& nodes) {
    std::string text;
    for (const Marked& run : marked(nodes)) text += run.text;
    return text;
}

Block image(const HTMLAttributes& attributes) {
    std::string source;
    // A src that is missing or contains "(null)" leaves the source empty; the image block is still
    // made, so its place in the note is kept.
    if (auto src = attributes.find("src"); src != attributes.end() && src->second.find("(null)") == std::string::npos)
        source = src->second;
    return ImageBlock{Attachment{source, "public.image", std::nullopt, source}};
}

std::vector<ListItem> listItems(const Nodes& children) {
    std::vector<ListItem> items;
    for (const HTMLNode& child : children) {
        const HTMLElement* element = elementOf(child);
        if (!element) continue;
        if (element->name == "li") {
            std::vector<const HTMLNode*> content;
            std::vector<ListItem> nested;
            // Nested lists are pulled out and the rest is read as one line, so text after a nested
            // list joins the text before it. Several nested lists end up in one list of children.
            for (const HTMLNode& grandchild : element->children) {
                const HTMLElement* inner = elementOf(grandchild);
                if (inner && isOneOf(inner->name, {"ul", "ol"})) {
                    for (ListItem& item : listItems(inner->children)) nested.push_back(std::move(item));
                } else {
                    content.push_back(&grandchild);
                }
            }
            items.push_back(ListItem{inlines(marked(content), false), std::move(nested)});
        } else if (isOneOf(element->name, {"ul", "ol"})) {
            // A list written directly inside a list belongs to the item before it.
            if (items.empty()) items.emplace_back();
            for (ListItem& item : listItems(element->children)) items.back().children.push_back(std::move(item));
        }
    }
    return items;
}

void collectRows(const Nodes& nodes, std::vector<TableRow>& rows) {
    for (const HTMLNode& node : nodes) {
        const HTMLElement* element = elementOf(node);
        // A table inside this one is left out, so its rows do not mix with the outer rows. Other
        // elements such as tbody are looked through.
        if (!element || element->name == "table") continue;
        if (element->name != "tr") {
            collectRows(element->children, rows);
            continue;
        }
        TableRow row;
        for (const HTMLNode& cell : element->children) {
            const HTMLElement* cellElement = elementOf(cell);
            if (cellElement && isOneOf(cellElement->name, {"td", "th"}))
                row.push_back(inlines(marked(cellElement->children), true));
        }
        // A tr without cells still adds an empty row.
        rows.push_back(std::move(row));
    }
}

std::vector<TableRow> tableRows(const Nodes& children) {
    std::vector<TableRow> rows;
    collectRows(children, rows);
    return rows;
}

void convert(const HTMLNode& node, Output& out);

void convert(const Nodes& nodes, Output& out) {
    for (const HTMLNode& node : nodes) convert(node, out);
}

// Uses an Output of its own, so code inside a quote never joins code outside it.
Blocks converted(const Nodes& nodes) {
    Output out;
    convert(nodes, out);
    return out.finish();
}

// Collects neighbouring inline children and hands them to classify as one line when a block
// element or the end comes. Text, a list and more text give a paragraph, a list and a second
// paragraph; flushing before convert keeps that order.
void flow(const Nodes& children, Output& out) {
    std::vector<const HTMLNode*> pending;
    auto flush = [&] {
        if (pending.empty()) return;
        classify(marked(pending), out);
        pending.clear();
    };
    for (const HTMLNode& child : children) {
        if (isBlockElement(child)) {
            flush();
            convert(child, out);
        } else {
            pending.push_back(&child);
        }
    }
    flush();
}

void heading(int64_t level, const Nodes& children, Output& out) {
    Inlines content = stripBold(inlines(marked(children), false));
    if (!content.empty()) out.push(HeadingBlock{level, std::move(content)});
}

void convert(const HTMLNode& node, Output& out) {
    const HTMLElement* element = elementOf(node);
    if (!element) {
        // Text that is only layout gives no runs here, so nothing is pushed and open code stays
        // open.
        Inlines content = inlines(marked({&node}), false);
        if (!content.empty()) out.push(ParagraphBlock{std::move(content)});
        return;
    }
    const std::string& name = element->name;
    const Nodes& children = element->children;
    if (isOneOf(name, {"html", "body", "object", "tbody", "thead", "span", "font"})) {
        convert(children, out);
    } else if (name == "ul" || name == "ol") {
        out.push(ListBlock{name == "ul" ? ListKind::bullet : ListKind::numbered, listItems(children)});
    } else if (name == "table") {
        out.push(TableBlock{tableRows(children)});
    } else if (name == "hr") {
        out.push(DividerBlock{});
    } else if (name == "pre") {
        // Not pushed as a block, so that it can join the code lines before and after it.
        out.codeLines(plain(children));
    } else if (name == "blockquote") {
        Blocks inner = converted(children);
        if (!inner.empty()) out.push(QuoteBlock{std::move(inner)});
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        // h1 to h3 keep their level; h4, h5 and h6 all become 3.
        heading(std::min(name[1] - '0', 3), children, out);
    } else if (name == "img") {
        out.push(image(element->attributes));
    } else {
        flow(children, out);
    }
}

// Stops at each table it finds, so a table nested in a cell gets no entry of its own.
void collectTables(const Nodes& nodes, std::vector<std::vector<TableRow>>& out) {
    for (const HTMLNode& node : nodes) {
        const HTMLElement* element = elementOf(node);
        if (!element) continue;
        if (element->name == "table") {
            out.push_back(tableRows(element->children));
        } else {
            collectTables(element->children, out);
        }
    }
}

}  // namespace

Blocks blocks(std::string_view from) { return converted(HTMLTree::parse(from)); }

std::vector<std::vector<TableRow>> tables(std::string_view from) {
    std::vector<std::vector<TableRow>> out;
    collectTables(HTMLTree::parse(from), out);
    return out;
}

}  // namespace velloran::NotesHTML
