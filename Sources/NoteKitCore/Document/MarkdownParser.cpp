#include "NoteKitCore/Document/MarkdownParser.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "NoteKitCore/Document/BlockBuilder.h"
#include "NoteKitCore/Document/InlineImage.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "Platform/Unicode.h"

namespace velloran::MarkdownParser {

namespace {

struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserFree {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
using Tree = std::unique_ptr<cmark_node, NodeFree>;

// What the caller of a write is told that the note does not keep of its Markdown.
namespace Lost {
constexpr std::string_view inlineCode = "行内代码按普通文字写入";
constexpr std::string_view codeLanguage = "代码块的语言标记没有保留";
// Notes has three levels of heading; deeper ones are written as its third.
constexpr std::string_view deepHeading = "四到六级标题按三级标题写入";
constexpr std::string_view htmlBlock = "HTML 块没有写入";
constexpr std::string_view htmlTag = "HTML 标签没有保留，只写入了其中的文字";
constexpr std::string_view linkStyle = "链接文字的样式没有保留";
// Notes holds a picture only on a line of its own.
constexpr std::string_view pictureInText = "列表、标题、表格、链接和强调文字里放不了图片";
// A picture in a note has no text of its own.
constexpr std::string_view imageCaption = "图片的说明文字没有保留";
constexpr std::string_view tableAlignment = "表格的对齐方式没有保留";
constexpr std::string_view itemBlocks = "列表项里的代码块、引用、标题和表格按普通文字写入";
constexpr std::string_view nestedKind = "嵌套列表按外层列表的样式写入";
constexpr std::string_view nestedTask = "列表里嵌套的待办事项按普通列表项写入";
constexpr std::string_view plainInChecklist = "待办清单里没有勾选框的项按未完成的待办事项写入";
constexpr std::string_view deepNesting = "嵌套太深的列表和引用按普通文字写入";
// Notes counts every numbered list from 1: one that starts elsewhere keeps its numbers as text.
std::string startNumber(int start) {
    return "编号从 " + std::to_string(start) + " 开始的列表按带编号的文字写入，备忘录的编号列表都从 1 开始";
}

// A picture the note does not hold, named by its address, and why.
std::string picture(std::string_view source, std::string_view cause) {
    return "图片“" + Unicode::abridged(source) + "”没有放进笔记（" + std::string(cause) + "），按链接写入";
}
// One without an address, named by its text; `keptText`: its text stands in the note.
std::string addresslessPicture(std::string_view text, bool keptText) {
    return "图片“" + Unicode::abridged(text.empty() ? "图片" : text) + "”没有地址，" + (keptText ? "按文字写入" : "没有写入");
}
}  // namespace Lost

// The losses of one conversion, each said once.
class Losses {
public:
    void add(std::string_view notice) {
        if (std::find(said_.begin(), said_.end(), notice) == said_.end()) said_.emplace_back(notice);
    }
    std::vector<std::string> taken() { return std::move(said_); }

private:
    std::vector<std::string> said_;
};

// The table extension's work grows with the square of a row's cells, so a text with a line of more
// cells than any note's table holds is read without tables: such rows stay text.
constexpr size_t maximumTableColumns = 100;

bool hasWideRow(std::string_view text) {
    size_t cells = 0;
    for (char c : text) {
        if (c == '\n') cells = 0;
        else if (c == '|' && ++cells > maximumTableColumns) return true;
    }
    return false;
}

// The document node of the text, with tables, strikethrough and task lists; smart punctuation off.
Tree parse(std::string_view text) {
    static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
    (void)registered;
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        if (std::strcmp(name, "table") == 0 && hasWideRow(text)) continue;
        cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser.get(), text.data(), text.size());
    return Tree(cmark_parser_finish(parser.get()));
}

// The extensions' node kinds are known by name only.
bool isKind(cmark_node* node, const char* name) { return std::strcmp(cmark_node_get_type_string(node), name) == 0; }
bool hasCheckbox(cmark_node* item) { return isKind(item, "tasklist"); }

std::string literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text ? text : "";
}

std::string url(cmark_node* node) {
    const char* text = cmark_node_get_url(node);
    return text ? text : "";
}

std::vector<cmark_node*> children(cmark_node* node) {
    std::vector<cmark_node*> out;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) out.push_back(child);
    return out;
}

std::string withoutTrailingLineEnding(std::string text) {
    if (text.ends_with("\r\n")) text.resize(text.size() - 2);
    else if (text.ends_with("\n")) text.pop_back();
    return text;
}

// Walks a subtree without recursion, so that deeply nested emphasis cannot exhaust the stack. Leaf
// nodes are only entered; every other node is entered and left.
class TreeWalk {
public:
    explicit TreeWalk(cmark_node* root) : iterator_(cmark_iter_new(root)) {}
    TreeWalk(const TreeWalk&) = delete;
    TreeWalk& operator=(const TreeWalk&) = delete;
    ~TreeWalk() { cmark_iter_free(iterator_); }

    // The next node, entering or leaving; null at the end.
    cmark_node* next(bool& entering) {
        auto event = cmark_iter_next(iterator_);
        entering = event == CMARK_EVENT_ENTER;
        return event == CMARK_EVENT_DONE ? nullptr : cmark_iter_get_node(iterator_);
    }
    // Continues after the node just entered, without its children (and without leaving it).
    void skipChildren(cmark_node* node) { cmark_iter_reset(iterator_, node, CMARK_EVENT_EXIT); }

private:
    cmark_iter* iterator_;
};

std::string plainText(cmark_node* node) {
    std::string out;
    TreeWalk walk(node);
    bool entering = false;
    while (cmark_node* current = walk.next(entering)) {
        if (!entering) continue;
        switch (cmark_node_get_type(current)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE: out += literal(current); break;
            case CMARK_NODE_SOFTBREAK: out += ' '; break;
            case CMARK_NODE_LINEBREAK: out += '\n'; break;
            default: break;
        }
    }
    return out;
}

// Comments are no content: dropping one loses nothing.
bool isComment(const std::string& html) { return Unicode::trimSpaceAndLines(html).starts_with("<!--"); }

// Whether a link's text has more than plain text: its styles, code or pictures, which the link loses.
bool hasStyledText(cmark_node* link) {
    for (cmark_node* child : children(link)) {
        auto type = cmark_node_get_type(child);
        if (type != CMARK_NODE_TEXT && type != CMARK_NODE_SOFTBREAK && type != CMARK_NODE_LINEBREAK) return true;
    }
    return false;
}

void append(Inlines& out, Inlines more) { std::move(more.begin(), more.end(), std::back_inserter(out)); }

Inlines merge(const Inlines& in) {
    Inlines out;
    for (const auto& item : in) {
        if (const auto* text = std::get_if<TextInline>(&item)) {
            if (text->text.empty()) continue;
            if (!out.empty())
                if (auto* last = std::get_if<TextInline>(&out.back()); last && last->style == text->style) {
                    last->text += text->text;
                    continue;
                }
        }
        out.push_back(item);
    }
    return out;
}

// One collection of inlines: the underline flag is switched only by inline "<u>" and "</u>" tags
// and is shared by the whole walk, nested emphasis included, and by later walks of the same collector.
class InlineCollector {
public:
    explicit InlineCollector(Losses& losses) : losses_(losses) {}

    // Every child of the node, walked with the plain style, which emphasis nodes extend for their
    // children.
    Inlines collect(cmark_node* node) {
        walkNode(node);
        return taken();
    }

    // The nodes one after another, as children of one node.
    Inlines collect(const std::vector<cmark_node*>& nodes) {
        for (cmark_node* node : nodes) walkNode(node);
        return taken();
    }

private:
    Inlines taken() {
        Inlines merged = merge(out_);
        out_.clear();
        return merged;
    }

    void walkNode(cmark_node* node) {
        std::vector<Style> styles;
        TreeWalk walk(node);
        bool entering = false;
        while (cmark_node* current = walk.next(entering)) {
            if (!entering) {
                styles.pop_back();
                continue;
            }
            Style style = styles.empty() ? Style{} : styles.back();
            switch (cmark_node_get_type(current)) {
                case CMARK_NODE_CODE:
                    losses_.add(Lost::inlineCode);
                    [[fallthrough]];
                case CMARK_NODE_TEXT:
                    if (auto text = literal(current); !text.empty()) emit(text, style);
                    continue;
                case CMARK_NODE_HTML_INLINE: {
                    auto tag = Unicode::lowercased(Unicode::trimSpaceAndLines(literal(current)));
                    if (tag == "<u>" || tag.starts_with("<u ")) underline_ = true;
                    else if (tag.starts_with("</u>") || tag.starts_with("</u ")) underline_ = false;
                    else if (tag.starts_with("<br")) emit("\n", style);
                    else if (!isComment(tag)) losses_.add(Lost::htmlTag);
                    continue;
                }
                case CMARK_NODE_SOFTBREAK: emit(" ", style); continue;
                case CMARK_NODE_LINEBREAK: emit("\n", style); continue;
                case CMARK_NODE_LINK:
                    link(current);
                    walk.skipChildren(current);
                    continue;
                case CMARK_NODE_IMAGE: {
                    auto source = url(current);
                    auto text = plainText(current);
                    if (source.empty()) {
                        losses_.add(Lost::addresslessPicture(text, false));
                    } else {
                        // A picture the note could hold is here only where no picture can be.
                        auto cause = InlineImage::whyNotPlaceable(source).value_or(std::string(Lost::pictureInText));
                        losses_.add(Lost::picture(source, cause));
                        out_.push_back(LinkInline{text.empty() ? "图片" : text, source});
                    }
                    walk.skipChildren(current);
                    continue;
                }
                case CMARK_NODE_STRONG: style.bold = true; break;
                case CMARK_NODE_EMPH: style.italic = true; break;
                default:
                    if (isKind(current, "strikethrough")) style.strike = true;
                    break;
            }
            styles.push_back(style);
        }
    }

    void emit(const std::string& text, Style style) {
        if (underline_) style.underline = true;
        append(out_, BlockBuilder::splitTags(text, style));
    }

    // Styles inside a link are lost: its text is the plain text of the node.
    void link(cmark_node* node) {
        if (hasStyledText(node)) losses_.add(Lost::linkStyle);
        auto text = plainText(node);
        auto destination = url(node);
        if (auto ref = BlockBuilder::noteRef(destination)) {
            out_.push_back(NoteLinkInline{text.empty() ? destination : text, *ref});
        } else if (!text.empty() || !destination.empty()) {
            out_.push_back(LinkInline{text.empty() ? destination : text, destination});
        }
    }

    Losses& losses_;
    Inlines out_;
    bool underline_ = false;
};

Inlines inlines(cmark_node* node, Losses& losses) { return InlineCollector(losses).collect(node); }

// How many quotes and lists deep blocks may nest. Anything deeper is kept as plain text, so that a
// hostile text cannot exhaust the stack of the recursive conversion or of the blocks it builds.
constexpr int maximumNesting = 100;

Blocks blocksOf(cmark_node* node, int depth, Losses& losses);

// The image block of a picture that a note can hold: a data URL or a readable local image file.
std::optional<Block> placedImage(cmark_node* image, Losses& losses) {
    auto source = url(image);
    if (source.empty() || InlineImage::whyNotPlaceable(source)) return std::nullopt;
    std::optional<Block> placed;
    if (source.starts_with("data:image/")) {
        placed = ImageBlock{Attachment{"", "public.data", std::nullopt, source}};
    } else if (auto path = InlineImage::localPath(source)) {
        auto type = InlineImage::imageType(*path);
        placed = ImageBlock{Attachment{"", type ? type->identifier : "public.image", path->substr(path->rfind('/') + 1), *path}};
    }
    if (placed && !Unicode::trimSpaceAndLines(plainText(image)).empty()) losses.add(Lost::imageCaption);
    return placed;
}

Blocks imageBlock(cmark_node* image, Losses& losses) {
    if (auto placed = placedImage(image, losses)) return {std::move(*placed)};
    auto source = url(image);
    auto alternative = plainText(image);
    losses.add(source.empty() ? Lost::addresslessPicture(alternative, true)
                              : Lost::picture(source, InlineImage::whyNotPlaceable(source).value_or("")));
    if (alternative.empty()) alternative = "图片";
    if (source.empty()) return {ParagraphBlock{{TextInline{alternative, Style{}}}}};
    return {ParagraphBlock{{LinkInline{alternative, source}}}};
}

// The inlines without the spaces and line breaks at their start and end.
Inlines withoutOuterBlanks(Inlines inlines) {
    constexpr std::string_view blanks = " \t\n";
    while (!inlines.empty()) {
        auto* first = std::get_if<TextInline>(&inlines.front());
        if (!first) break;
        first->text.erase(0, std::min(first->text.find_first_not_of(blanks), first->text.size()));
        if (!first->text.empty()) break;
        inlines.erase(inlines.begin());
    }
    while (!inlines.empty()) {
        auto* last = std::get_if<TextInline>(&inlines.back());
        if (!last) break;
        last->text.erase(last->text.find_last_not_of(blanks) + 1);
        if (!last->text.empty()) break;
        inlines.pop_back();
    }
    return inlines;
}

Blocks paragraphBlocks(cmark_node* paragraph, Losses& losses) {
    std::vector<cmark_node*> significant;
    for (cmark_node* child : children(paragraph)) {
        auto type = cmark_node_get_type(child);
        if (type == CMARK_NODE_SOFTBREAK) continue;
        if (type == CMARK_NODE_TEXT && Unicode::trimSpaceAndLines(literal(child)).empty()) continue;
        significant.push_back(child);
    }
    if (significant.size() == 1 && cmark_node_get_type(significant[0]) == CMARK_NODE_CODE) {
        auto code = BlockBuilder::codeText(withoutTrailingLineEnding(literal(significant[0])));
        return code.empty() ? Blocks{} : Blocks{CodeBlock{code}};
    }
    if (significant.size() == 1 && cmark_node_get_type(significant[0]) == CMARK_NODE_IMAGE)
        return imageBlock(significant[0], losses);
    // A picture the note can hold gets a line of its own: the text around it becomes paragraphs
    // before and after it, without the blanks that only separated them.
    std::vector<std::pair<cmark_node*, std::optional<Block>>> pieces;
    bool placesImages = false;
    for (cmark_node* child : children(paragraph)) {
        auto placed = cmark_node_get_type(child) == CMARK_NODE_IMAGE ? placedImage(child, losses) : std::nullopt;
        placesImages = placesImages || placed;
        pieces.emplace_back(child, std::move(placed));
    }
    if (!placesImages) {
        auto collected = inlines(paragraph, losses);
        return collected.empty() ? Blocks{} : Blocks{ParagraphBlock{std::move(collected)}};
    }
    Blocks out;
    InlineCollector collector(losses);
    std::vector<cmark_node*> pending;
    auto flush = [&] {
        auto collected = withoutOuterBlanks(collector.collect(pending));
        pending.clear();
        if (!collected.empty()) out.emplace_back(ParagraphBlock{std::move(collected)});
    };
    for (auto& [child, placed] : pieces) {
        if (!placed) {
            pending.push_back(child);
            continue;
        }
        flush();
        out.push_back(std::move(*placed));
    }
    flush();
    return out;
}

// An HTML block that is exactly one "u" element around plain text: an underlined paragraph.
Blocks underlined(const std::string& raw) {
    auto html = Unicode::trimSpaceAndLines(raw);
    auto lower = Unicode::lowercased(html);
    auto close = html.find('>');
    auto opening = (close == std::string::npos ? lower : lower.substr(0, close)) + ">";
    if (opening != "<u>" && !opening.starts_with("<u ")) return {};
    if (!lower.ends_with("</u>") || close == std::string::npos || close + 1 >= html.size() - 4) return {};
    auto inner = Unicode::trimSpaceAndLines(html.substr(close + 1, html.size() - 4 - (close + 1)));
    if (inner.empty() || inner.find('<') != std::string::npos) return {};
    return {ParagraphBlock{BlockBuilder::splitTags(inner, Style{.underline = true})}};
}

// Every other HTML block is dropped.
Blocks underlineBlock(const std::string& raw, Losses& losses) {
    Blocks block = underlined(raw);
    if (block.empty() && !isComment(raw)) losses.add(Lost::htmlBlock);
    return block;
}

bool isList(cmark_node* node) { return cmark_node_get_type(node) == CMARK_NODE_LIST; }
bool isItem(cmark_node* node) { return cmark_node_get_type(node) == CMARK_NODE_ITEM; }

// The text of a node nested too deeply to convert, in one walk: the text of each leaf block on a line
// of its own. (The syntax tree's own plain-text renderer takes far longer than linear time there.)
Blocks plainParagraph(cmark_node* node, Losses& losses) {
    losses.add(Lost::deepNesting);
    std::string text;
    auto endLine = [&] {
        if (!text.empty() && text.back() != '\n') text += '\n';
    };
    TreeWalk walk(node);
    bool entering = false;
    while (cmark_node* current = walk.next(entering)) {
        switch (cmark_node_get_type(current)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE: text += literal(current); break;
            case CMARK_NODE_SOFTBREAK: text += ' '; break;
            case CMARK_NODE_LINEBREAK: text += '\n'; break;
            case CMARK_NODE_CODE_BLOCK:
            case CMARK_NODE_HTML_BLOCK:
                endLine();
                text += literal(current);
                endLine();
                break;
            case CMARK_NODE_PARAGRAPH:
            case CMARK_NODE_HEADING:
            case CMARK_NODE_ITEM: endLine(); break;
            default: break;
        }
    }
    text = Unicode::trimSpaceAndLines(text);
    if (text.empty()) return {};
    return {ParagraphBlock{BlockBuilder::splitTags(text, Style{})}};
}

// Lists in an item at `depth` nest as children, or become the item's text when too deep.
bool nestsLists(int depth) { return depth < maximumNesting; }

Inlines itemInlines(cmark_node* item, int depth, Losses& losses) {
    Inlines out;
    auto separate = [&] {
        if (!out.empty()) out.push_back(TextInline{"\n", Style{}});
    };
    for (cmark_node* child : children(item)) {
        if (isList(child) && nestsLists(depth)) continue;
        if (cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH) {
            separate();
            append(out, inlines(child, losses));
        } else if (auto text = NoteContent::plainText(blocksOf(child, depth, losses)); !text.empty()) {
            if (!isList(child)) losses.add(Lost::itemBlocks);
            separate();
            out.push_back(TextInline{text, Style{}});
        }
    }
    return out;
}

std::vector<cmark_node*> itemsOf(cmark_node* list) {
    auto out = children(list);
    std::erase_if(out, [](cmark_node* child) { return !isItem(child); });
    return out;
}

ListKind kindOf(cmark_node* list) {
    return cmark_node_get_list_type(list) == CMARK_ORDERED_LIST ? ListKind::numbered : ListKind::bullet;
}

// Nested lists take the kind of the outermost list, `kind`.
std::vector<ListItem> listItems(const std::vector<cmark_node*>& items, ListKind kind, int depth, Losses& losses) {
    std::vector<ListItem> out;
    for (cmark_node* item : items) {
        if (hasCheckbox(item)) losses.add(Lost::nestedTask);
        ListItem built{itemInlines(item, depth, losses), {}};
        for (cmark_node* child : children(item))
            if (isList(child) && nestsLists(depth)) {
                if (kindOf(child) != kind) losses.add(Lost::nestedKind);
                auto nested = listItems(itemsOf(child), kind, depth + 1, losses);
                std::move(nested.begin(), nested.end(), std::back_inserter(built.children));
            }
        out.push_back(std::move(built));
    }
    return out;
}

// Nested lists flatten into the same checklist, one indent deeper.
void checkItems(const std::vector<cmark_node*>& items, int64_t indent, int depth, std::vector<CheckItem>& out,
                Losses& losses) {
    for (cmark_node* item : items) {
        if (!hasCheckbox(item)) losses.add(Lost::plainInChecklist);
        bool done = hasCheckbox(item) && cmark_gfm_extensions_get_tasklist_item_checked(item);
        out.push_back(CheckItem{done, itemInlines(item, depth, losses), indent});
        for (cmark_node* child : children(item))
            if (isList(child) && nestsLists(depth)) checkItems(itemsOf(child), indent + 1, depth + 1, out, losses);
    }
}

// The items of a list in groups that each make one list of Notes. One task item makes its whole group a
// checklist; where the writer left a blank line between items (a loose list), items with and without a
// checkbox are groups of their own, since CommonMark joins lists that the writer kept apart.
std::vector<std::vector<cmark_node*>> itemGroups(cmark_node* list) {
    std::vector<std::vector<cmark_node*>> groups;
    bool tight = cmark_node_get_list_tight(list) != 0;
    for (cmark_node* item : itemsOf(list)) {
        if (groups.empty() || (!tight && hasCheckbox(item) != hasCheckbox(groups.back().back()))) groups.emplace_back();
        groups.back().push_back(item);
    }
    return groups;
}

TableRow cells(cmark_node* row, Losses& losses) {
    TableRow out;
    for (cmark_node* cell : children(row)) out.push_back(inlines(cell, losses));
    return out;
}

bool isAligned(cmark_node* table) {
    const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(table);
    uint16_t columns = cmark_gfm_extensions_get_table_columns(table);
    return alignments && std::any_of(alignments, alignments + columns, [](uint8_t alignment) { return alignment != 0; });
}

// Column alignment is not kept; a header row without cells is left out.
Blocks tableBlock(cmark_node* table, Losses& losses) {
    if (isAligned(table)) losses.add(Lost::tableAlignment);
    std::vector<TableRow> rows;
    for (cmark_node* row : children(table)) {
        auto built = cells(row, losses);
        if (cmark_gfm_extensions_get_table_row_is_header(row) && built.empty()) continue;
        rows.push_back(std::move(built));
    }
    return rows.empty() ? Blocks{} : Blocks{TableBlock{std::move(rows)}};
}

Blocks blocksOf(cmark_node* node, int depth, Losses& losses) {
    auto type = cmark_node_get_type(node);
    if (depth >= maximumNesting && (type == CMARK_NODE_LIST || type == CMARK_NODE_BLOCK_QUOTE))
        return plainParagraph(node, losses);
    switch (type) {
        case CMARK_NODE_HEADING: {
            int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
            if (level > 3) losses.add(Lost::deepHeading);
            return {HeadingBlock{level, inlines(node, losses)}};
        }
        case CMARK_NODE_PARAGRAPH: return paragraphBlocks(node, losses);
        case CMARK_NODE_LIST: {
            auto kind = kindOf(node);
            Blocks out;
            for (const auto& group : itemGroups(node)) {
                if (std::any_of(group.begin(), group.end(), hasCheckbox)) {
                    std::vector<CheckItem> checks;
                    checkItems(group, 0, depth + 1, checks, losses);
                    out.push_back(ChecklistBlock{std::move(checks)});
                } else {
                    out.push_back(ListBlock{kind, listItems(group, kind, depth + 1, losses)});
                }
            }
            return out;
        }
        case CMARK_NODE_CODE_BLOCK: {
            if (const char* info = cmark_node_get_fence_info(node); info && !Unicode::trimWhiteSpace(info).empty())
                losses.add(Lost::codeLanguage);
            auto code = BlockBuilder::codeText(withoutTrailingLineEnding(literal(node)));
            return code.empty() ? Blocks{} : Blocks{CodeBlock{code}};
        }
        case CMARK_NODE_BLOCK_QUOTE: {
            Blocks inner;
            for (cmark_node* child : children(node)) {
                auto converted = blocksOf(child, depth + 1, losses);
                std::move(converted.begin(), converted.end(), std::back_inserter(inner));
            }
            return inner.empty() ? Blocks{} : Blocks{QuoteBlock{std::move(inner)}};
        }
        case CMARK_NODE_THEMATIC_BREAK: return {DividerBlock{}};
        case CMARK_NODE_HTML_BLOCK: return underlineBlock(literal(node), losses);
        default: break;
    }
    if (isKind(node, "table")) return tableBlock(node, losses);
    return {};
}

// Where each line of the text begins; the syntax tree counts lines from 1 and columns in bytes from 1.
std::vector<size_t> lineStarts(std::string_view text) {
    std::vector<size_t> starts{0};
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
        if (text[at] == '\r' || text[at] == '\n') starts.push_back(at + 1);
    }
    return starts;
}

// Where the number an item was written with stands in the text ("1986" of "1986."), when the text shows it
// there followed by the list's delimiter.
std::optional<std::pair<size_t, size_t>> numberOf(cmark_node* item, std::string_view text,
                                                  const std::vector<size_t>& starts) {
    char delimiter = cmark_node_get_list_delim(cmark_node_parent(item)) == CMARK_PAREN_DELIM ? ')' : '.';
    auto line = static_cast<size_t>(cmark_node_get_start_line(item));
    auto column = static_cast<size_t>(cmark_node_get_start_column(item));
    if (line < 1 || line > starts.size() || column < 1) return std::nullopt;
    size_t from = starts[line - 1] + column - 1;
    size_t to = from;
    while (to < text.size() && text[to] >= '0' && text[to] <= '9') ++to;
    if (to == from || to >= text.size() || text[to] != delimiter) return std::nullopt;
    return std::pair{from, to};
}

// The number and delimiter an item was written with ("1986." or "007)"); the list's count where the
// text does not show them there.
std::string markerOf(cmark_node* item, std::string_view text, const std::vector<size_t>& starts, int counted) {
    if (auto number = numberOf(item, text, starts))
        return std::string(text.substr(number->first, number->second + 1 - number->first));
    char delimiter = cmark_node_get_list_delim(cmark_node_parent(item)) == CMARK_PAREN_DELIM ? ')' : '.';
    return std::to_string(counted) + delimiter;
}

// Notes numbers every list from 1, so an ordered list that starts at another number would lose the
// numbers its writer gave: "1986. was a good year." would be item 1 of a list. Such a list keeps its
// markers as text instead. Standing alone, its items become what they hold, the first paragraph of
// each beginning with the item's marker, as it was written; nested in another list or holding a task,
// each item keeps its marker at the start of its text.
void keepStartNumbers(cmark_node* document, std::string_view text, Losses& losses) {
    std::vector<cmark_node*> lists;
    TreeWalk walk(document);
    bool entering = false;
    while (cmark_node* node = walk.next(entering))
        if (entering && isList(node) && cmark_node_get_list_type(node) == CMARK_ORDERED_LIST &&
            cmark_node_get_list_start(node) != 1)
            lists.push_back(node);
    if (lists.empty()) return;
    auto starts = lineStarts(text);
    for (cmark_node* list : lists) {
        auto items = itemsOf(list);
        int counted = cmark_node_get_list_start(list);
        losses.add(Lost::startNumber(counted));
        for (cmark_node* item : items) {
            std::string marker = markerOf(item, text, starts, counted++);
            cmark_node* first = cmark_node_first_child(item);
            cmark_node* marked = cmark_node_new(CMARK_NODE_TEXT);
            if (first && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH) {
                cmark_node_set_literal(marked, (marker + " ").c_str());
                cmark_node_prepend_child(first, marked);
            } else {
                cmark_node_set_literal(marked, marker.c_str());
                cmark_node* paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
                cmark_node_append_child(paragraph, marked);
                cmark_node_prepend_child(item, paragraph);
            }
        }
        bool nested = isItem(cmark_node_parent(list));
        if (nested || std::any_of(items.begin(), items.end(), hasCheckbox)) continue;
        for (cmark_node* item : items)
            for (cmark_node* child : children(item)) cmark_node_insert_before(list, child);
        cmark_node_free(list);
    }
}

// Where in the text a position of the syntax tree is; none outside it.
std::optional<size_t> offsetOf(const std::vector<size_t>& starts, int line, int column, std::string_view text) {
    if (line < 1 || column < 1 || static_cast<size_t>(line) > starts.size()) return std::nullopt;
    size_t at = starts[static_cast<size_t>(line) - 1] + static_cast<size_t>(column) - 1;
    if (at >= text.size()) return std::nullopt;
    return at;
}

// Where the code span opened by the run of backticks at `at` ends (at the last backtick of the run of as
// many that closes it), before `end`; none when no such run follows.
std::optional<size_t> codeSpanEnd(std::string_view text, size_t at, size_t end) {
    size_t run = std::min(text.find_first_not_of('`', at), end) - at;
    for (size_t next = at + run; next < end;) {
        next = text.find('`', next);
        if (next == std::string_view::npos || next >= end) return std::nullopt;
        size_t length = std::min(text.find_first_not_of('`', next), end) - next;
        if (length == run) return next + length - 1;
        next += length;
    }
    return std::nullopt;
}

// The "]" that closes the "[" at `open`, before `end`: brackets nest, a backslash escapes the next
// character, and a code span's brackets are its text.
std::optional<size_t> closingBracket(std::string_view text, size_t open, size_t end) {
    int depth = 0;
    for (size_t at = open; at < end; ++at) {
        char c = text[at];
        if (c == '\\') {
            ++at;
        } else if (c == '`') {
            auto spanEnd = codeSpanEnd(text, at, end);
            at = spanEnd ? *spanEnd : std::min(text.find_first_not_of('`', at), end) - 1;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            return at;
        }
    }
    return std::nullopt;
}

// A local file named without a folder: no address of a scheme ("https:", "file:", "data:"), no path
// from the root or the home folder, no place in the page.
bool isRelativePath(std::string_view source) {
    if (source.empty() || source.starts_with('/') || source.starts_with('~') || source.starts_with('#')) return false;
    auto colon = source.find(':');
    auto slash = source.find('/');
    return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

// A link destination between "<" and ">", which may hold blanks.
std::string pointedDestination(const std::string& path) {
    std::string out = "<";
    for (char c : path) {
        if (c == '<' || c == '>' || c == '\\') out += '\\';
        out += c;
    }
    return out + ">";
}

std::string quotedTitle(const std::string& title) {
    std::string out = " \"";
    for (char c : title) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::vector<std::string> pictureSources(cmark_node* document) {
    std::vector<std::string> sources;
    TreeWalk walk(document);
    bool entering = false;
    while (cmark_node* node = walk.next(entering))
        if (entering && cmark_node_get_type(node) == CMARK_NODE_IMAGE) sources.push_back(url(node));
    return sources;
}

}  // namespace

std::string resolvingPictures(std::string_view text, const std::filesystem::path& folder) {
    if (text.find("![") == std::string_view::npos) return std::string(text);
    auto tree = parse(text);
    auto starts = lineStarts(text);
    struct Edit {
        size_t from;
        size_t to;
        std::string with;
    };
    std::vector<Edit> edits;
    std::vector<std::string> expected;
    TreeWalk walk(tree.get());
    bool entering = false;
    while (cmark_node* node = walk.next(entering)) {
        if (!entering || cmark_node_get_type(node) != CMARK_NODE_IMAGE) continue;
        auto source = url(node);
        expected.push_back(source);
        if (!isRelativePath(source)) continue;
        auto from = offsetOf(starts, cmark_node_get_start_line(node), cmark_node_get_start_column(node), text);
        auto last = offsetOf(starts, cmark_node_get_end_line(node), cmark_node_get_end_column(node), text);
        if (!from || !last || text.substr(*from, 2) != "![") continue;
        auto close = closingBracket(text, *from + 1, *last + 1);
        if (!close) continue;
        auto path = (folder / source).lexically_normal().string();
        const char* title = cmark_node_get_title(node);
        // The address and title after the picture's text, inline or by reference, become one inline pair.
        std::string pair = "(" + pointedDestination(path) + (title && *title ? quotedTitle(title) : "") + ")";
        edits.push_back({*close + 1, *last + 1, std::move(pair)});
        expected.back() = path;
    }
    if (edits.empty()) return std::string(text);
    std::string out(text);
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        out.replace(edit->from, edit->to - edit->from, edit->with);
    // A picture's text this reading of the syntax got wrong would change more than its address: then
    // nothing is changed.
    if (pictureSources(parse(out).get()) != expected) return std::string(text);
    return out;
}

std::string continuingList(std::string_view text, int next) {
    auto numberedFrom = [](cmark_node* document) {
        cmark_node* first = cmark_node_first_child(document);
        if (!first || !isList(first) || cmark_node_get_list_type(first) != CMARK_ORDERED_LIST) return 0;
        auto items = itemsOf(first);
        if (items.empty() || std::any_of(items.begin(), items.end(), hasCheckbox)) return 0;
        return cmark_node_get_list_start(first);
    };
    if (next < 2) return std::string(text);
    auto tree = parse(text);
    if (numberedFrom(tree.get()) != next) return std::string(text);
    auto number = numberOf(itemsOf(cmark_node_first_child(tree.get())).front(), text, lineStarts(text));
    if (!number) return std::string(text);
    std::string out(text);
    out.replace(number->first, number->second - number->first, "1");
    return numberedFrom(parse(out).get()) == 1 ? out : std::string(text);
}

Conversion convert(std::string_view from) {
    auto tree = parse(from);
    Losses losses;
    keepStartNumbers(tree.get(), from, losses);
    Blocks out;
    for (cmark_node* child : children(tree.get())) {
        auto converted = blocksOf(child, 0, losses);
        std::move(converted.begin(), converted.end(), std::back_inserter(out));
    }
    return {std::move(out), losses.taken()};
}

Blocks blocks(std::string_view from) { return convert(from).blocks; }

}  // namespace velloran::MarkdownParser
