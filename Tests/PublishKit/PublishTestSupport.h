#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"
#include "PublishKit/CardSnapshot.h"
#include "PublishKit/PublishDoc.h"
#include "Tests/NoteKitCore/BlockShorthand.h"

namespace velloran {

// Readable failure output for publishing blocks.
inline void PrintTo(const PublishBlock& block, std::ostream* out) {
    *out << toString(block.kind) << "(" << block.level << ") text=\"" << block.text << "\" html=\"" << block.html
         << "\"";
    if (block.imagePath) *out << " path=" << *block.imagePath;
    if (block.imageName) *out << " name=" << *block.imageName;
    for (const auto& row : block.cellHTML) {
        *out << " |";
        for (const auto& cell : row) *out << cell << "|";
    }
}

// `unit` written `times` times.
inline std::string repeat(std::string_view unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

inline PublishBlock publishBlock(PublishBlock::Kind kind, std::string text, std::string html, int64_t level = 0) {
    PublishBlock block;
    block.kind = kind;
    block.level = level;
    block.text = std::move(text);
    block.html = std::move(html);
    return block;
}

inline Block heading(int64_t level, std::string value) { return HeadingBlock{level, {text(std::move(value))}}; }
inline Block paragraph(std::string value) { return ParagraphBlock{{text(std::move(value))}}; }

inline NoteDoc note(std::string title, Blocks blocks, std::vector<std::string> tags = {}) {
    NoteDoc doc;
    doc.meta.ref.uuid = "6F1A2B3C-0000-4000-8000-000000000001";
    doc.meta.title = std::move(title);
    doc.meta.tags = std::move(tags);
    doc.meta.created = Date::fromUnix(1741305600);   // 2025-03-07T00:00:00Z
    doc.meta.modified = Date::fromUnix(1741350896);  // 2025-03-07T12:34:56Z
    doc.blocks = std::move(blocks);
    return doc;
}

// Keeps the card pages it is given and answers with bytes that name the card, or fails at one card.
class FakeRenderer : public CardRenderer {
public:
    explicit FakeRenderer(size_t failAt = 0) : failAt_(failAt) {}
    std::string png(const std::string& html, int width, int height) override {
        EXPECT_EQ(width, 1080);
        EXPECT_EQ(height, 1440);
        pages.push_back(html);
        if (pages.size() == failAt_) throw CardSnapshot::renderError();
        return "card " + std::to_string(pages.size());
    }
    std::vector<std::string> pages;

private:
    size_t failAt_;
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The first bytes of a PNG file, enough for anything that sniffs the type.
inline const std::string pngBytes = std::string("\x89PNG\r\n\x1a\n", 8) + "image-bytes";
// A data address whose payload decodes to "PNGDATA".
inline const std::string dataURI = "data:image/png;base64,UE5HREFUQQ==";
inline const std::string webImage = "https://example.com/pics/cat.jpg";

inline Block image(std::optional<std::string> path, std::optional<std::string> filename = std::nullopt,
                   std::string identifier = "") {
    return ImageBlock{Attachment{std::move(identifier), "public.png", std::move(filename), std::move(path)}};
}

inline PublishBlock imageBlock(std::optional<std::string> path, std::optional<std::string> name) {
    PublishBlock block = publishBlock(PublishBlock::Kind::image, name.value_or(""), name.value_or(""));
    block.imagePath = std::move(path);
    block.imageName = std::move(name);
    return block;
}

// A publishing document with those blocks, made on 7 March 2025.
inline PublishDoc document(std::vector<PublishBlock> blocks, std::string title = "标题") {
    PublishDoc doc;
    doc.title = std::move(title);
    doc.blocks = std::move(blocks);
    doc.created = Date::fromUnix(1741305600);
    doc.modified = Date::fromUnix(1741350896.75);
    doc.sourceURL = "notes://showNote?identifier=U";
    return doc;
}

// A note that makes `cards` cards: the cover, then a code block of a card's height on each card.
inline NoteDoc noteOfCards(size_t cards, std::string title = "卡片") {
    Blocks blocks(cards - 1, CodeBlock{repeat("x\n", 13)});
    return note(std::move(title), blocks);
}

// A note that holds every kind of block, its images in `folder`, on the web and in a data address.
inline NoteDoc everyKindNote(const std::filesystem::path& folder) {
    writeFile(folder / "photos" / "shot.png", pngBytes);
    Blocks blocks{
        heading(1, "读书笔记"),
        ParagraphBlock{{text("开头 "), text("粗体", bold), text(" 和 "),
                        LinkInline{"链接", "https://example.com/a?b=1&c=2"}, text(" "), TagInline{"读书"}}},
        ListBlock{ListKind::numbered, {item("一", {item("一之一")}), item("二")}},
        ListBlock{ListKind::bullet, {item("点")}},
        ChecklistBlock{{check(true, "完成", 0), check(false, "未完成", 1)}},
        CodeBlock{"if a < b && c > d {\n    ```\n}"},
        QuoteBlock{{heading(2, "引文标题"), paragraph("第一行\n第二行")}},
        TableBlock{{{{text("名")}, {text("值")}}, {{text("a|b")}, {text("2")}}}},
        image(folder.string() + "/photos/shot.png", "shot.png", "IMG-1"),
        image(dataURI),
        image(webImage, "cat.jpg", "IMG-3"),
        AttachmentBlock{Attachment{"ATT-1", "com.adobe.pdf", "报告.pdf", std::nullopt}},
        DividerBlock{},
        heading(2, "结尾"),
        paragraph("最后一段。"),
    };
    return note("读书笔记", blocks, {"#读书", "笔记"});
}

}  // namespace velloran
