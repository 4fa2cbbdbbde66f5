#include "PublishKit/PublishDoc.h"

#include <algorithm>
#include <array>
#include <utility>

#include "NoteKitCore/Document/NoteSections.h"
#include "Platform/HTMLEscape.h"
#include "Platform/Overloaded.h"
#include "Platform/Unicode.h"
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

// The state of one make call: the options, the footnotes and tags met so far.
class DocumentBuilder {
public:
    explicit DocumentBuilder(const PublishOptions& options) : options_(options) {}

    void addTag(std::string_view raw) {
        auto tag = Unicode::trimWhiteSpace(raw);
        auto first = tag.find_first_not_of('#');
        tag = first == std::string::npos ? "" : tag.substr(first, tag.find_last_not_of('#') - first + 1);
        if (!tag.empty() && std::find(tags_.begin(), tags_.end(), tag) == tags_.end()) tags_.push_back(tag);
    }

    std::vector<PublishBlock> render(const Block& block, int64_t indent) {
        std::vector<PublishBlock> out;
        std::visit(overloaded{
                       [&](const HeadingBlock& heading) {
                           auto [text, html] = renderInlines(heading.inlines);
                           out.push_back(simpleBlock(Kind::heading, text, html, heading.level));
                       },
                       [&](const ParagraphBlock& paragraph) {
                           auto [text, html] = renderInlines(paragraph.inlines);
                           if (!text.empty() || !html.empty()) out.push_back(simpleBlock(Kind::paragraph, text, html));
                       },
                       [&](const ListBlock& list) { renderList(list.kind, list.items, indent, out); },
                       [&](const ChecklistBlock& checklist) {
                           for (const auto& item : checklist.items) {
                               auto prefix = repeated(ideographicSpace, item.indent + indent) +
                                             (item.done ? "\u2611" : "\u2610") + " ";
                               auto [text, html] = renderInlines(item.inlines);
                               out.push_back(simpleBlock(Kind::paragraph, prefix + text, prefix + html));
                           }
                       },
                       [&](const CodeBlock& code) {
                           out.push_back(simpleBlock(Kind::code, code.text, HTMLEscape::textAndQuotes(code.text)));
                       },
                       [&](const QuoteBlock& quote) {
                           for (const auto& inner : quote.blocks)
                               for (auto rendered : render(inner, 0)) {
                                   if (rendered.kind == Kind::heading || rendered.kind == Kind::paragraph)
                                       rendered.kind = Kind::quote;
                                   out.push_back(std::move(rendered));
                               }
                       },
                       [&](const TableBlock& table) {
                           if (table.rows.empty()) return;
                           PublishBlock block = simpleBlock(Kind::table, "", "");
                           std::string text;
                           for (const auto& row : table.rows) {
                               std::vector<std::string> texts, htmls;
                               for (const auto& cell : row) {
                                   auto [cellText, cellHTML] = renderInlines(cell);
                                   texts.push_back(std::move(cellText));
                                   htmls.push_back(std::move(cellHTML));
                               }
                               if (!block.cellText.empty()) text += "\n";
                               for (size_t i = 0; i < texts.size(); ++i) text += (i ? " | " : "") + texts[i];
                               block.cellText.push_back(std::move(texts));
                               block.cellHTML.push_back(std::move(htmls));
                           }
                           block.text = std::move(text);
                           out.push_back(std::move(block));
                       },
                       [&](const ImageBlock& image) { out.push_back(imageBlock(*image.attachment)); },
                       [&](const AttachmentBlock& attachment) {
                           auto name = PublishDoc::imageName(*attachment.attachment);
                           out.push_back(simpleBlock(Kind::paragraph, "附件：" + name,
                                                     "附件：" + HTMLEscape::textAndQuotes(name)));
                       },
                       [&](const DividerBlock&) { out.push_back(simpleBlock(Kind::divider, "", "")); },
                   },
                   block.payload());
        return out;
    }

    // The closing paragraph of numbered link addresses, when there are any.
    std::optional<PublishBlock> footnoteBlock() const {
        if (footnotes_.empty()) return std::nullopt;
        std::string text, html;
        for (size_t i = 0; i < footnotes_.size(); ++i) {
            auto line = "[" + std::to_string(i + 1) + "] " + footnotes_[i].first + "（" + footnotes_[i].second + "）";
            text += (i ? "\n" : "") + line;
            html += (i ? "<br>" : "") + HTMLEscape::textAndQuotes(line);
        }
        return simpleBlock(Kind::paragraph, text, html);
    }

    std::vector<std::string> tags() const { return tags_; }

private:
    void renderList(ListKind kind, const std::vector<ListItem>& items, int64_t indent, std::vector<PublishBlock>& out) {
        auto prefix = repeated(ideographicSpace, indent);
        for (size_t i = 0; i < items.size(); ++i) {
            auto marker = kind == ListKind::numbered ? std::to_string(i + 1) + ". " : std::string("\u2022 ");
            auto [text, html] = renderInlines(items[i].inlines);
            out.push_back(simpleBlock(Kind::paragraph, prefix + marker + text, prefix + marker + html));
            renderList(kind, items[i].children, indent + 1, out);
        }
    }

    std::pair<std::string, std::string> renderInlines(const Inlines& inlines) {
        std::string text, html;
        for (const auto& run : inlines) {
            std::visit(overloaded{
                           [&](const TextInline& t) {
                               text += t.text;
                               auto styled = HTMLEscape::textAndQuotes(t.text);
                               if (t.style.bold) styled = "<strong>" + styled + "</strong>";
                               if (t.style.italic) styled = "<em>" + styled + "</em>";
                               if (t.style.strike) styled = "<s>" + styled + "</s>";
                               if (t.style.underline) styled = "<u>" + styled + "</u>";
                               html += styled;
                           },
                           [&](const LinkInline& link) {
                               std::string shown;
                               if (options_.linkStyle == WeChatLinkStyle::footnote) {
                                   footnotes_.emplace_back(link.text, link.url);
                                   shown = link.text + "[" + std::to_string(footnotes_.size()) + "]";
                               } else {
                                   shown = link.text + "（" + link.url + "）";
                               }
                               text += shown;
                               html += HTMLEscape::textAndQuotes(shown);
                           },
                           [&](const NoteLinkInline& link) {
                               text += link.text;
                               html += HTMLEscape::textAndQuotes(link.text);
                           },
                           [&](const TagInline& tag) { addTag(tag.name); },
                           [&](const AttachmentInline&) {},
                       },
                       run);
        }
        return {text, html};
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

std::string PublishDoc::plainBody() const {
    std::string body;
    for (const auto& block : blocks) {
        if (block.text.empty()) continue;
        if (!body.empty()) body += "\n\n";
        body += block.text;
    }
    return body;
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
    for (const auto& block : body) {
        auto rendered = builder.render(block, 0);
        doc.blocks.insert(doc.blocks.end(), std::make_move_iterator(rendered.begin()),
                          std::make_move_iterator(rendered.end()));
    }
    if (auto footnotes = builder.footnoteBlock()) doc.blocks.push_back(std::move(*footnotes));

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
