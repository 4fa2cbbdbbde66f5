#include "PublishKit/PublishDoc.h"

#include <algorithm>
#include <array>
#include <utility>

#include "NoteKitCore/Document/NoteSections.h"
#include "Platform/HTMLEscape.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"
#include "PublishKit/PublishText.h"

namespace velloran {

namespace {

using Kind = PublishBlock::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 7> kindNames{{
    {Kind::heading, "heading"},
    {Kind::paragraph, "paragraph"},
    {Kind::quote, "quote"},
    {Kind::code, "code"},
    {Kind::image, "image"},
    {Kind::divider, "divider"},
    {Kind::table, "table"},
}};

// U+3000, one step of list and checklist indentation.
constexpr std::string_view ideographicSpace = "\u3000";

std::string repeated(std::string_view unit, int64_t times) {
    std::string out;
    for (int64_t i = 0; i < times; ++i) out += unit;
    return out;
}

PublishBlock simpleBlock(Kind kind, std::string text, std::string html, int64_t level = 0) {
    PublishBlock block;
    block.kind = kind;
    block.level = level;
    block.text = std::move(text);
    block.html = std::move(html);
    return block;
}

// One rendered block, and its text as a post shows it: with the tags where the note has them. A line
// of tags alone gives no block, only that text.
struct Rendered {
    std::optional<PublishBlock> block;
    std::string posted;
};

// Inlines as plain text and inline HTML, with where the link addresses stand in the text, and the text
// with its tags.
struct RenderedInlines {
    std::string text;
    std::string html;
    std::vector<TextRange> addresses;
    std::string posted;

    // The block of these inlines, its texts and html after the same plain prefix.
    Rendered block(Kind kind, std::string_view prefix = "", int64_t level = 0) && {
        PublishBlock out = simpleBlock(kind, std::string(prefix) + text, std::string(prefix) + html, level);
        out.addresses = std::move(addresses);
        for (auto& range : out.addresses) range.offset += prefix.size();
        return {std::move(out), std::string(prefix) + posted};
    }
};

// A line of tags alone leaves at most line breaks once they are taken out, and a reader should not
// meet it as an empty paragraph.
bool onlyTags(const Inlines& inlines, std::string_view text) {
    auto isTag = [](const Inline& run) { return std::holds_alternative<TagInline>(run); };
    return std::any_of(inlines.begin(), inlines.end(), isTag) && Unicode::trimWhiteSpace(text).empty();
}

// The tags of running text are taken out of a block's text and html, and the blanks around them with
// care: a stretch of tags and of the blanks between them is one gap, which closes to one blank between
// two words and to nothing at the edge of a line or before punctuation.

bool isTag(const Inline& run) { return std::holds_alternative<TagInline>(run); }

bool isBlankText(const Inline& run) {
    const auto* text = std::get_if<TextInline>(&run);
    if (!text || text->text.empty()) return false;
    auto points = Unicode::codePoints(text->text);
    return std::all_of(points.begin(), points.end(), [](char32_t c) { return Unicode::isSpace(c); });
}

// The end of the gap that starts at `at`: its tags and blank runs; `at` when there is no tag there.
size_t tagGapEnd(const Inlines& inlines, size_t at) {
    size_t end = at;
    bool tagged = false;
    while (end < inlines.size() && (isTag(inlines[end]) || isBlankText(inlines[end]))) tagged |= isTag(inlines[end++]);
    return tagged ? end : at;
}

char32_t firstCodePoint(std::string_view text) { return text.empty() ? 0 : Unicode::decodeCodePoint(text, 0).first; }

// Where the last code point of a text starts; 0 for an empty text.
size_t lastCodePointStart(std::string_view text) {
    size_t start = text.size();
    while (start > 1 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    return start == 0 ? 0 : start - 1;
}

char32_t lastCodePoint(std::string_view text) {
    return text.empty() ? 0 : Unicode::decodeCodePoint(text, lastCodePointStart(text)).first;
}

// The text that the inline after a gap shows first.
std::string_view shownFirst(const Inline& run) {
    return std::visit(overloaded{
                          [](const TextInline& t) -> std::string_view { return t.text; },
                          [](const LinkInline& link) -> std::string_view { return link.text.empty() ? link.url : link.text; },
                          [](const NoteLinkInline& link) -> std::string_view { return link.text; },
                          [](const auto&) -> std::string_view { return {}; },
                      },
                      run);
}

bool isLineBreak(char32_t c) { return Unicode::isSpaceOrLine(c) && !Unicode::isSpace(c); }

// Whether a gap ending before `end` leaves no blank: at the end of the line or before punctuation.
bool gapClosesOnTheRight(const Inlines& inlines, size_t end) {
    if (end == inlines.size()) return true;
    auto next = firstCodePoint(shownFirst(inlines[end]));
    return next != 0 && (isLineBreak(next) || (Unicode::isPunctuation(next) && !Unicode::isOpeningPunctuation(next)));
}

std::string withoutLeadingBlanks(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        auto [c, next] = Unicode::decodeCodePoint(text, at);
        if (!Unicode::isSpace(c)) break;
        at = next;
    }
    return std::string(text.substr(at));
}

std::string withoutTrailingBlanks(std::string text) {
    while (!text.empty() && Unicode::isSpace(lastCodePoint(text))) text.resize(lastCodePointStart(text));
    return text;
}

// Of a block that is all text as it is.
Rendered plainly(PublishBlock block) {
    std::string posted = block.text;
    return {std::move(block), std::move(posted)};
}

// The state of one make call: the options, the footnotes and tags met so far.
class DocumentBuilder {
public:
    explicit DocumentBuilder(const PublishOptions& options) : options_(options) {}

    // Adds the tag and gives its name, without blanks or "#" signs around it.
    std::string addTag(std::string_view raw) {
        auto tag = Unicode::trimWhiteSpace(raw);
        auto first = tag.find_first_not_of('#');
        tag = first == std::string::npos ? "" : tag.substr(first, tag.find_last_not_of('#') - first + 1);
        if (!tag.empty() && std::find(tags_.begin(), tags_.end(), tag) == tags_.end()) tags_.push_back(tag);
        return tag;
    }

    std::vector<Rendered> render(const Block& block, int64_t indent) {
        std::vector<Rendered> out;
        std::visit(overloaded{
                       [&](const HeadingBlock& heading) {
                           out.push_back(renderInlines(heading.inlines).block(Kind::heading, "", heading.level));
                       },
                       [&](const ParagraphBlock& paragraph) {
                           auto rendered = renderInlines(paragraph.inlines);
                           if (!onlyTags(paragraph.inlines, rendered.text) &&
                               (!rendered.text.empty() || !rendered.html.empty()))
                               out.push_back(std::move(rendered).block(Kind::paragraph));
                           else if (!rendered.posted.empty())
                               out.push_back({std::nullopt, std::move(rendered.posted)});
                       },
                       [&](const ListBlock& list) { renderList(list.kind, list.items, indent, out); },
                       [&](const ChecklistBlock& checklist) {
                           for (const auto& item : checklist.items) {
                               auto prefix = repeated(ideographicSpace, item.indent + indent) +
                                             (item.done ? "\u2611" : "\u2610") + " ";
                               out.push_back(renderInlines(item.inlines).block(Kind::paragraph, prefix));
                           }
                       },
                       [&](const CodeBlock& code) {
                           out.push_back(plainly(simpleBlock(Kind::code, code.text, HTMLEscape::textAndQuotes(code.text))));
                       },
                       [&](const QuoteBlock& quote) {
                           for (const auto& inner : quote.blocks)
                               for (auto rendered : render(inner, 0)) {
                                   if (rendered.block && (rendered.block->kind == Kind::heading ||
                                                          rendered.block->kind == Kind::paragraph))
                                       rendered.block->kind = Kind::quote;
                                   out.push_back(std::move(rendered));
                               }
                       },
                       [&](const TableBlock& table) {
                           if (table.rows.empty()) return;
                           PublishBlock block = simpleBlock(Kind::table, "", "");
                           std::string text, posted;
                           for (const auto& row : table.rows) {
                               std::vector<std::string> texts, htmls;
                               std::vector<std::vector<TextRange>> addresses;
                               if (!block.cellText.empty()) {
                                   text += "\n";
                                   posted += "\n";
                               }
                               for (const auto& cell : row) {
                                   auto rendered = renderInlines(cell);
                                   if (!texts.empty()) {
                                       text += " | ";
                                       posted += " | ";
                                   }
                                   text += rendered.text;
                                   posted += rendered.posted;
                                   texts.push_back(std::move(rendered.text));
                                   htmls.push_back(std::move(rendered.html));
                                   addresses.push_back(std::move(rendered.addresses));
                               }
                               block.cellText.push_back(std::move(texts));
                               block.cellHTML.push_back(std::move(htmls));
                               block.cellAddresses.push_back(std::move(addresses));
                           }
                           block.text = std::move(text);
                           out.push_back({std::move(block), std::move(posted)});
                       },
                       [&](const ImageBlock& image) { out.push_back(plainly(imageBlock(*image.attachment))); },
                       [&](const AttachmentBlock& attachment) {
                           auto name = PublishDoc::imageName(*attachment.attachment);
                           out.push_back(plainly(simpleBlock(Kind::paragraph, "附件：" + name,
                                                             "附件：" + HTMLEscape::textAndQuotes(name))));
                       },
                       [&](const DividerBlock&) { out.push_back(plainly(simpleBlock(Kind::divider, "", ""))); },
                   },
                   block.payload());
        return out;
    }

    // The closing paragraph of numbered link addresses, when there are any. Its html breaks every line
    // feed, also one inside a link's text or address.
    std::optional<PublishBlock> footnoteBlock() const {
        if (footnotes_.empty()) return std::nullopt;
        std::string text;
        std::vector<TextRange> addresses;
        for (size_t i = 0; i < footnotes_.size(); ++i) {
            const auto& [linkText, address] = footnotes_[i];
            text += (i ? "\n[" : "[") + std::to_string(i + 1) + "] " + linkText + "（";
            if (WebURL::isLinkTarget(address)) addresses.push_back({text.size(), address.size()});
            text += address + "）";
        }
        std::string html;
        for (char c : HTMLEscape::textAndQuotes(text)) html += c == '\n' ? std::string("<br>") : std::string(1, c);
        PublishBlock block = simpleBlock(Kind::paragraph, text, html);
        block.addresses = std::move(addresses);
        return block;
    }

    std::vector<std::string> tags() const { return tags_; }

private:
    void renderList(ListKind kind, const std::vector<ListItem>& items, int64_t indent, std::vector<Rendered>& out) {
        auto prefix = repeated(ideographicSpace, indent);
        for (size_t i = 0; i < items.size(); ++i) {
            auto marker = kind == ListKind::numbered ? std::to_string(i + 1) + ". " : std::string("\u2022 ");
            out.push_back(renderInlines(items[i].inlines).block(Kind::paragraph, prefix + marker));
            renderList(items[i].childKind.value_or(kind), items[i].children, indent + 1, out);
        }
    }

    RenderedInlines renderInlines(const Inlines& inlines) {
        RenderedInlines out;
        std::string& text = out.text;
        std::string& html = out.html;
        // Set after a gap whose blank the text already ends with, or that opens a line.
        bool dropLeadingBlanks = false;
        for (size_t i = 0; i < inlines.size(); ++i) {
            if (size_t end = tagGapEnd(inlines, i); end != i) {
                closeTagGap(inlines, i, end, out, dropLeadingBlanks);
                i = end - 1;
                continue;
            }
            const auto& run = inlines[i];
            bool dropBlanks = std::exchange(dropLeadingBlanks, false);
            std::visit(overloaded{
                           [&](const TextInline& t) {
                               std::string shown = dropBlanks ? withoutLeadingBlanks(t.text) : t.text;
                               if (size_t gap = tagGapEnd(inlines, i + 1); gap != i + 1 && gapClosesOnTheRight(inlines, gap))
                                   shown = withoutTrailingBlanks(std::move(shown));
                               text += shown;
                               out.posted += t.text;
                               auto styled = HTMLEscape::textAndQuotes(shown);
                               if (t.style.bold) styled = "<strong>" + styled + "</strong>";
                               if (t.style.italic) styled = "<em>" + styled + "</em>";
                               if (t.style.strike) styled = "<s>" + styled + "</s>";
                               if (t.style.underline) styled = "<u>" + styled + "</u>";
                               html += styled;
                           },
                           [&](const LinkInline& link) {
                               std::string shown;
                               // A link that shows its own address is that address once, in either style.
                               if (link.text == link.url) {
                                   if (WebURL::isLinkTarget(link.url))
                                       out.addresses.push_back({text.size(), link.url.size()});
                                   shown = link.url;
                               } else if (options_.linkStyle == WeChatLinkStyle::footnote) {
                                   footnotes_.emplace_back(link.text, link.url);
                                   shown = link.text + "[" + std::to_string(footnotes_.size()) + "]";
                               } else {
                                   auto opening = link.text + "（";
                                   if (WebURL::isLinkTarget(link.url))
                                       out.addresses.push_back({text.size() + opening.size(), link.url.size()});
                                   shown = opening + link.url + "）";
                               }
                               text += shown;
                               out.posted += shown;
                               html += HTMLEscape::textAndQuotes(shown);
                           },
                           [&](const NoteLinkInline& link) {
                               text += link.text;
                               out.posted += link.text;
                               html += HTMLEscape::textAndQuotes(link.text);
                           },
                           [&](const TagInline&) {},
                           [&](const AttachmentInline&) {},
                       },
                       run);
        }
        return out;
    }

    // Takes the tags of inlines[begin, end) out of the text and html, where they leave one blank
    // between two words and none at a line's edge or before punctuation; the posted text keeps them.
    void closeTagGap(const Inlines& inlines, size_t begin, size_t end, RenderedInlines& out, bool& dropLeadingBlanks) {
        bool blankInside = false;
        for (size_t i = begin; i < end; ++i) {
            if (const auto* tag = std::get_if<TagInline>(&inlines[i])) {
                if (auto name = addTag(tag->name); !name.empty()) out.posted += "#" + name;
            } else {
                out.posted += std::get<TextInline>(inlines[i]).text;
                blankInside = true;
            }
        }
        auto before = lastCodePoint(out.text);
        bool lineStart = before == 0 || isLineBreak(before) || Unicode::isOpeningPunctuation(before);
        if (lineStart || Unicode::isSpace(before)) {
            dropLeadingBlanks = true;
        } else if (blankInside && !gapClosesOnTheRight(inlines, end) &&
                   !Unicode::isSpace(firstCodePoint(shownFirst(inlines[end])))) {
            out.text += " ";
            out.html += " ";
        }
    }

    static PublishBlock imageBlock(const Attachment& attachment) {
        auto name = PublishDoc::imageName(attachment);
        PublishBlock block = simpleBlock(Kind::image, name, HTMLEscape::textAndQuotes(name));
        block.imageName = name;
        block.imagePath = attachment.filePath;
        return block;
    }

    const PublishOptions& options_;
    std::vector<std::pair<std::string, std::string>> footnotes_;
    std::vector<std::string> tags_;
};

}  // namespace

std::string_view toString(PublishBlock::Kind kind) {
    for (const auto& [value, name] : kindNames)
        if (value == kind) return name;
    return {};
}

std::optional<PublishBlock::Kind> parsePublishBlockKind(std::string_view text) {
    for (const auto& [value, name] : kindNames)
        if (name == text) return value;
    return std::nullopt;
}

std::string PublishDoc::plainBody(size_t firstBlock) const {
    std::string body;
    for (size_t i = firstBlock; i < blocks.size(); ++i) {
        const auto& block = blocks[i];
        if (block.text.empty()) continue;
        if (!body.empty()) body += "\n\n";
        body += block.text;
    }
    return body;
}

bool PublishDoc::opensWithTitle() const {
    return !blocks.empty() && blocks.front().kind == Kind::heading &&
           Unicode::trimWhiteSpace(blocks.front().text) == Unicode::trimWhiteSpace(title);
}

std::string PublishDoc::imageName(const Attachment& attachment) {
    if (attachment.filename && !attachment.filename->empty()) return PublishText::lastPathComponent(*attachment.filename);
    // A web or data address names no file of its own; the last part of a data address is its payload.
    const auto& path = attachment.filePath;
    if (path && !path->empty() && !path->starts_with("http") && !path->starts_with("data:"))
        return PublishText::lastPathComponent(*path);
    if (!attachment.identifier.empty()) return attachment.identifier;
    return "图片";
}

PublishDoc PublishDoc::make(const NoteDoc& note, const PublishOptions& options) {
    Blocks body = NoteSections::removing(options.omitHeadings, note.blocks);
    DocumentBuilder builder(options);
    for (const auto& tag : note.meta.tags) builder.addTag(tag);

    PublishDoc doc;
    auto addPosted = [&](std::string_view posted) {
        if (posted.empty()) return;
        if (!doc.postBody.empty()) doc.postBody += "\n\n";
        doc.postBody += posted;
    };
    for (const auto& block : body)
        for (auto& rendered : builder.render(block, 0)) {
            addPosted(rendered.posted);
            if (rendered.block) doc.blocks.push_back(std::move(*rendered.block));
        }
    if (auto footnotes = builder.footnoteBlock()) {
        addPosted(footnotes->text);
        doc.blocks.push_back(std::move(*footnotes));
    }

    doc.title = Unicode::trimWhiteSpace(note.meta.title);
    if (doc.title.empty()) {
        auto heading = std::find_if(doc.blocks.begin(), doc.blocks.end(),
                                    [](const PublishBlock& block) { return block.kind == Kind::heading; });
        doc.title = heading == doc.blocks.end() ? "未命名" : heading->text;
    }
    doc.tags = builder.tags();
    doc.created = note.meta.created;
    doc.modified = note.meta.modified;
    doc.sourceURL = note.meta.url ? *note.meta.url : note.meta.ref.notesURL();
    return doc;
}

}  // namespace velloran
