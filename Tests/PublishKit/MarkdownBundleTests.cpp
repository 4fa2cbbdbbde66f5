#include <gtest/gtest.h>

#include "Platform/FileContents.h"
#include "PublishKit/MarkdownBundle.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using Kind = PublishBlock::Kind;
namespace fs = std::filesystem;

namespace {

const std::string frontMatter =
    "---\ntitle: \"标题\"\ncreated: 2025-03-07T00:00:00Z\nmodified: 2025-03-07T12:34:56Z\ntags: []\n"
    "source: \"notes://showNote?identifier=U\"\n---\n";

// The Markdown of the blocks, after the front matter.
std::string body(const std::vector<PublishBlock>& blocks) {
    ScratchFolder folder("markdown");
    auto text = MarkdownBundle::write(document(blocks), folder.path()).text;
    EXPECT_TRUE(text.starts_with(frontMatter + "\n")) << text;
    return text.substr(std::min(text.size(), frontMatter.size() + 1));
}

}  // namespace

TEST(MarkdownBundle, WritesBlocksAsMarkdown) {
    PublishBlock table = publishBlock(Kind::table, "", "");
    table.cellText = {{"a|b", "c", "多行\n单元格"}, {"1", "2", "3", "4"}};
    PublishBlock emptyTable = publishBlock(Kind::table, "", "");
    emptyTable.cellText = {{}};
    struct Case {
        const char* name;
        PublishBlock block;
        std::string markdown;
    };
    const Case cases[] = {
        {"heading level 0", publishBlock(Kind::heading, "H", "H", 0), "# H\n"},
        {"heading level 3", publishBlock(Kind::heading, "H", "H", 3), "### H\n"},
        {"paragraph", publishBlock(Kind::paragraph, "a *b*", ""), "a *b*\n"},
        // Every line of a quote is marked, so no line falls out of it.
        {"quote", publishBlock(Kind::quote, "一\n\n二", ""), "> 一\n> \n> 二\n"},
        {"code", publishBlock(Kind::code, "x\ny", ""), "```\nx\ny\n```\n"},
        // The fence is longer than any run of backquotes inside.
        {"code holding a fence", publishBlock(Kind::code, "```\n``````", ""), "```````\n```\n``````\n```````\n"},
        {"divider", publishBlock(Kind::divider, "", ""), "---\n"},
        {"table", table, "| a\\|b | c | 多行<br>单元格 |\n| --- | --- | --- |\n| 1 | 2 | 3 | 4 |\n"},
        {"table without cells", emptyTable, "|  |\n| --- |\n"},
        {"image without file", imageBlock(std::nullopt, std::nullopt), "![](assets/图片)\n"},
        {"web image", imageBlock(webImage, "cat.jpg"), "![](" + webImage + ")\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(body({c.block}), c.markdown) << c.name;
    EXPECT_EQ(body({publishBlock(Kind::paragraph, "a", ""), publishBlock(Kind::paragraph, "b", "")}), "a\n\nb\n");
    PublishBlock noRows = publishBlock(Kind::table, "", "");
    EXPECT_EQ(body({noRows}), "");
}

TEST(MarkdownBundle, FrontMatterQuotesAndTheFileIsNamedAfterTheTitle) {
    ScratchFolder folder("markdown");
    auto doc = document({}, "a/b \"引\" \\ c");
    doc.tags = {"读书", "x\"y"};
    auto output = MarkdownBundle::write(doc, folder.path());
    auto file = folder.path() / "a-b \"引\" \\ c.md";
    EXPECT_EQ(output.files, (std::vector<fs::path>{file}));
    EXPECT_EQ(output.text,
              "---\ntitle: \"a/b \\\"引\\\" \\\\ c\"\ncreated: 2025-03-07T00:00:00Z\nmodified: 2025-03-07T12:34:56Z\n"
              "tags: [\"读书\", \"x\\\"y\"]\nsource: \"notes://showNote?identifier=U\"\n---\n");
    EXPECT_EQ(FileContents::read(file), output.text);
    EXPECT_TRUE(output.notices.empty());
    EXPECT_EQ(output.titles, (std::vector<std::string>{doc.title}));
    EXPECT_EQ(output.tags, doc.tags);
    EXPECT_THROW(MarkdownBundle::write(doc, folder.path() / "missing"), std::system_error);
}

TEST(MarkdownBundle, CopiesEachPictureOnceUnderANameOfItsOwn) {
    ScratchFolder folder("markdown");
    writeFile(folder.path() / "a" / "shot.png", "first");
    writeFile(folder.path() / "b" / "shot.png", "second");
    writeFile(folder.path() / "c" / "my shot (1).png", "third");
    writeFile(folder.path() / "out" / "assets" / "shot.png", "from an earlier run");
    auto a = (folder.path() / "a" / "shot.png").string();
    auto b = (folder.path() / "b" / "shot.png").string();
    auto c = (folder.path() / "c" / "my shot (1).png").string();
    auto doc = document({imageBlock(a, "shot.png"), imageBlock(b, "shot.png"), imageBlock(a, "shot.png"),
                         imageBlock(c, "my shot (1).png"), imageBlock(dataURI, "图片"), imageBlock(dataURI + "x", "坏"),
                         imageBlock((folder.path() / "gone.png").string(), "gone.png"), imageBlock("relative.png", "r")});
    auto out = folder.path() / "out";
    auto output = MarkdownBundle::write(doc, out);
    auto assets = out / "assets";
    EXPECT_EQ(output.files, (std::vector<fs::path>{out / "标题.md", assets / "shot.png", assets / "shot-2.png",
                                                   assets / "my shot (1).png", assets / "图片.png"}));
    EXPECT_EQ(FileContents::read(assets / "shot.png"), "first");
    EXPECT_EQ(FileContents::read(assets / "shot-2.png"), "second");
    EXPECT_EQ(FileContents::read(assets / "图片.png"), "PNGDATA");
    EXPECT_EQ(output.text.substr(frontMatter.size() + 1),
              "![](assets/shot.png)\n\n![](assets/shot-2.png)\n\n![](assets/shot.png)\n\n"
              "![](<assets/my shot (1).png>)\n\n![](assets/图片.png)\n\n![](assets/坏)\n\n![](assets/gone.png)\n\n"
              "![](assets/r)\n");
    EXPECT_EQ(output.notices, (std::vector<std::string>{"图片 坏 没有原文件。", "图片 gone.png 没有原文件。",
                                                        "图片 r 没有原文件。"}));
}

TEST(MarkdownBundle, WritesEveryKindOfNote) {
    ScratchFolder folder("markdown");
    auto doc = PublishDoc::make(everyKindNote(folder.path()), {});
    auto output = MarkdownBundle::write(doc, folder.path() / "out");
    EXPECT_EQ(output.text,
              "---\ntitle: \"读书笔记\"\ncreated: 2025-03-07T00:00:00Z\nmodified: 2025-03-07T12:34:56Z\n"
              "tags: [\"读书\", \"笔记\"]\nsource: \"notes://showNote?identifier=6F1A2B3C-0000-4000-8000-000000000001\"\n"
              "---\n\n"
              "# 读书笔记\n\n"
              "开头 粗体 和 链接（https://example.com/a?b=1&c=2） \n\n"
              "1. 一\n\n\u30001. 一之一\n\n2. 二\n\n\u2022 点\n\n\u2611 完成\n\n\u3000\u2610 未完成\n\n"
              "````\nif a < b && c > d {\n    ```\n}\n````\n\n"
              "> 引文标题\n\n> 第一行\n> 第二行\n\n"
              "| 名 | 值 |\n| --- | --- |\n| a\\|b | 2 |\n\n"
              "![](assets/shot.png)\n\n![](assets/图片.png)\n\n![](" + webImage + ")\n\n"
              "附件：报告.pdf\n\n---\n\n## 结尾\n\n最后一段。\n");
    EXPECT_EQ(output.files, (std::vector<fs::path>{folder.path() / "out" / "读书笔记.md",
                                                   folder.path() / "out" / "assets" / "shot.png",
                                                   folder.path() / "out" / "assets" / "图片.png"}));
    EXPECT_TRUE(output.notices.empty());
    EXPECT_EQ(output.body, doc.plainBody());
}
