/*
 * Checks the path from publish blocks and a theme's style sheet to the HTML of an article with
 * inline styles, and the files and notices that come with it. The small steps (parsing rules,
 * filtering properties, computing line heights, naming image types) are tested alone, and whole
 * renders are compared as text. One test instead hands the HTML to a real parser through node and
 * is skipped where that is not installed. Image tests work in scratch folders, since rendering can
 * write copies beside the article.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/HTMLEscape.h"
#include "Platform/ProcessRunner.h"
#include "PublishKit/ThemeFiles.h"
#include "PublishKit/WeChatHTML.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScratchFolder.h"

using namespace velloran;
using Kind = PublishBlock::Kind;
namespace fs = std::filesystem;

namespace {

// Renders with one fixed paragraph rule, so that image tests vary just the mode, the output folder
// and the base address. A folder of nullopt means there is nowhere to copy images to.
WeChatHTML::Rendered render(const std::vector<PublishBlock>& blocks, WeChatImageMode mode,
                            const std::optional<fs::path>& folder, std::string base = "") {
    PublishOptions options;
    options.imageMode = mode;
    options.imageBaseURL = std::move(base);
    return WeChatHTML::render(document(blocks), "p { color: #333333; }", options, folder);
}

// How a placeholder paragraph opens: its own grey #999999 replaces the #333333 that the style
// sheet in render() gives to p.
const std::string placeholderStyle = "<p style=\"color: #999999; text-align: center\">";

// One element as a browser reads it.
struct Element {
    // Attributes are kept as a list of pairs, not a map, so that their order and number take part
    // in the comparison.
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;

    bool operator==(const Element&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of Element. The brackets make blanks and quotes at the ends of a value visible.
void PrintTo(const Element& element, std::ostream* out) {
    *out << "<" << element.tag;
    for (const auto& [name, value] : element.attributes) *out << " " << name << "=[" << value << "]";
    *out << ">" << element.text;
}

// The elements of an HTML fragment in document order, read by parse5 (installed by scripts/test);
// none when node or the package is missing.
std::optional<std::vector<Element>> browserElements(const std::string& html) {
    fs::path folder = fs::path(VELLORAN_SOURCE_DIR) / "Tests" / "html-parser";
    // Looked for before node is started, because without the package the script would run and
    // fail, which counts as a test failure and not as a skip.
    if (!fs::exists(folder / "node_modules" / "parse5")) return std::nullopt;
    auto result = ProcessRunner::run({.program = "node", .arguments = {(folder / "elements.mjs").string()},
                                      .input = html, .timeout = std::chrono::seconds(60)});
    // A program that could not be started means node is absent and leads to a skip; one that
    // started and then failed is reported by the check below.
    if (!result.launched()) return std::nullopt;
    EXPECT_TRUE(result.succeeded()) << result.errorOutput;
    std::vector<Element> elements;
    // Output that is not JSON makes parse throw, which fails the test; it cannot pass as an empty
    // list.
    for (const auto& element : nlohmann::json::parse(result.output)) {
        Element read{element.at("tag"), {}, element.at("text")};
        for (const auto& attribute : element.at("attrs"))
            read.attributes.emplace_back(attribute.at(0), attribute.at(1));
        elements.push_back(std::move(read));
    }
    return elements;
}

}  // namespace

// Every theme's values stay inside the style attribute they are written to, whatever quotes or
// markup they hold: a browser finds each element with exactly the computed style and nothing more.
TEST(WeChatHTML, ThemeValuesStayInsideTheirStyleAttribute) {
    std::vector<std::pair<std::string, std::string>> themes;
    for (const auto& file : fs::directory_iterator(ThemeFiles::bundle() / "Themes" / "wechat"))
        themes.emplace_back(file.path().filename().string(), readBack(file.path()).value());
    // Guards against a bundle folder that was found but holds too few themes, where the loop below
    // would prove little.
    ASSERT_GE(themes.size(), 3u);
    // The bundle path does not exist, so this is the style sheet compiled into the program.
    themes.emplace_back("compiled in", ThemeFiles::wechatCSS("简洁", std::nullopt, "/nonexistent"));
    // The values hold what could end an attribute or an element early: double quotes followed by
    // an attribute name, end tags, an angle bracket right after a quote, and an ampersand in a
    // URL.
    themes.emplace_back("hostile",
                        "p { color: red\" onmouseover=\"alert(1); font-family: \"Noto Serif\", 'Songti SC', serif }\n"
                        "h1 { font-family: '</h1><script>alert(1)</script>'; background: url(\"a.png?x=1&y=2\") }\n"
                        "h2 { color: \"><img src=x onerror=alert(1)> } pre { font-family: \"A\" } "
                        "blockquote { border-left: 3px solid \"#ddd\" }");

    // One block for each element the theme can style, plus a divider and an image without a
    // source. The heading 一 does not repeat the title, so it is kept even as the first block.
    auto doc = document({publishBlock(Kind::heading, "一", "一", 1), publishBlock(Kind::heading, "二 \"引\"", "", 2),
                         publishBlock(Kind::paragraph, "a<b & \"c\"", ""), publishBlock(Kind::quote, "引用", ""),
                         publishBlock(Kind::code, "<x>\n  y", ""), publishBlock(Kind::divider, "", ""),
                         imageBlock(std::nullopt, "图")});
    // The blocks were made with little or no HTML, so it is derived here from the text, quotes
    // escaped too. Divider and image are left out because the renderer writes their content
    // itself.
    for (auto& block : doc.blocks)
        if (block.kind != Kind::divider && block.kind != Kind::image)
            block.html = HTMLEscape::textAndQuotes(block.text);

    for (const auto& [name, css] : themes) {
        auto rules = WeChatHTML::parse(css);
        // Takes the expected style from the same parse and styleText calls the renderer's rules
        // are tested with elsewhere, so this test is about how the style is written into the
        // attribute, not how it is computed. An empty style means no attribute at all, not an
        // empty one.
        auto element = [&](std::string tag, std::string_view extra, std::string text) {
            auto style = WeChatHTML::styleText(tag, rules, extra);
            return Element{tag, style.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                              : std::vector<std::pair<std::string, std::string>>{{"style", style}},
                           text};
        };
        // Texts are as the parser decodes them: &lt; is back to <, and the divider's &nbsp; is the
        // character U+00A0.
        std::vector<Element> expected{
            element("h1", "", "一"),
            element("h2", "", "二 \"引\""),
            element("p", "", "a<b & \"c\""),
            element("blockquote", "", "引用"),
            element("pre", "white-space: pre-wrap", "<x>\n  y"),
            element("p", "border-top: 1px solid #dddddd", "\u00a0"),
            element("p", "color: #999999; text-align: center", "【图片 1：请在这里上传图片】"),
        };
        auto html = WeChatHTML::render(doc, css, {}, std::nullopt).html;
        auto elements = browserElements(html);
        // The skip ends the whole test at the first theme, so nothing is compared without the
        // parser.
        if (!elements) GTEST_SKIP() << "node with parse5 is not installed (scripts/test installs it)";
        ASSERT_FALSE(elements->empty()) << name;
        EXPECT_EQ(elements->front().tag, "section") << name;
        EXPECT_TRUE(elements->front().attributes.empty()) << name;
        // The list after the section is compared as a whole, so one extra element, attribute or
        // character of text coming out of a theme value fails it.
        EXPECT_EQ(std::vector<Element>(elements->begin() + 1, elements->end()), expected) << name << "\n" << html;
    }
}

TEST(WeChatHTML, ParsesStyleSheetsLeniently) {
    struct Case {
        const char* css;
        std::vector<WeChatHTML::CSSRule> rules;
    };
    const Case cases[] = {
        {"h1, h2 { color: red }", {{"h1", {{"color", "red"}}}, {"h2", {{"color", "red"}}}}},
        {"/* a { color: x } */ P { COLOR: Red; display:none; color : blue ;; junk; : x; y: }",
         {{"P", {{"color", "Red"}, {"display", "none"}, {"color", "blue"}}}}},
        {"p { background: url(http://a/b.png) } trailing", {{"p", {{"background", "url(http://a/b.png)"}}}}},
        {"p {}\n, ,h1 { margin: 0 } pre { white-space: pre-wrap", {{"p", {}}, {"h1", {{"margin", "0"}}},
                                                                    {"pre", {{"white-space", "pre-wrap"}}}}},
        {"p { color: /* unclosed", {{"p", {{"color", "/* unclosed"}}}}},
        {"no braces here", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(WeChatHTML::parse(c.css), c.rules) << c.css;
    // The count pins the list of permitted properties: adding or removing one shows up here.
    EXPECT_EQ(WeChatHTML::allowed().size(), 29u);
    // Filtering keeps order and repeats, so both colors remain; picking the last one is left to
    // styleText.
    EXPECT_EQ(WeChatHTML::inlineStyle("display: none; color: red; width: 1px; color: blue; border-right: 0"),
              "color: red; color: blue");
}

TEST(WeChatHTML, ComputesPixelLineHeights) {
    struct Case {
        const char* value;
        std::optional<std::string> fontSize;
        const char* expected;
    };
    // A bare number is multiplied by the font size and rounded, halves away from zero: 1.75 × 15 =
    // 26.25 gives 26px, 1.5 × 15 = 22.5 gives 23px and -22.5 gives -23px. The size counts when it
    // is a plain number or ends in lowercase px; otherwise 16 is used, so 1em and 15PX both give
    // 1.5 × 16 = 24px. Values with a unit, words, inf and nan come back unchanged, and so does
    // 1e300 when its product overflows.
    const Case cases[] = {
        {"1.75", "15px", "26px"}, {"1.75", std::nullopt, "28px"}, {" 1.5\t", "1em", "24px"},
        {"1.5", "15PX", "24px"},  {"1.5", "15", "23px"},          {"-1.5", "15px", "-23px"},
        {"24px", "15px", "24px"}, {"normal", std::nullopt, "normal"}, {"inf", std::nullopt, "inf"},
        {"nan", std::nullopt, "nan"}, {"1e300", "1e300px", "1e300"}, {"+2", std::nullopt, "32px"},
    };
    for (const auto& c : cases) EXPECT_EQ(WeChatHTML::pixelLineHeight(c.value, c.fontSize), c.expected) << c.value;
}

TEST(WeChatHTML, StylesBareElementsOnly) {
    // The second rule has selectors with a class, a descendant, a pseudo-class and a capital P;
    // none of them may match the bare tag p, or its color would turn red.
    auto rules = WeChatHTML::parse(
        "p { display: block; color: #111; color: #222; line-height: 1.75; font-size: 15px; width: 10px }"
        " .lead, div p, p:first-child, P { color: red } h1, h2 { font-weight: 700 }");
    struct Case {
        const char* tag;
        const char* extra;
        const char* style;
    };
    // For p the later color wins, display and width are filtered out, and the line height uses the
    // rule's own font size: 1.75 × 15 = 26.25, so 26px. Properties come out in alphabetical order.
    // The extra style goes through the same filter and then beats the theme, which is why #999999
    // stays and display: none does not.
    const Case cases[] = {
        {"p", "", "color: #222; font-size: 15px; line-height: 26px"},
        {"p", "color: #999999; display: none; text-align: center",
         "color: #999999; font-size: 15px; line-height: 26px; text-align: center"},
        {"h2", "", "font-weight: 700"},
        {"blockquote", "", ""},
        {"pre", "white-space: pre-wrap", "white-space: pre-wrap"},
    };
    for (const auto& c : cases) EXPECT_EQ(WeChatHTML::styleText(c.tag, rules, c.extra), c.style) << c.tag << c.extra;
}

TEST(WeChatHTML, RendersBlocksAsStyledElements) {
    PublishBlock table = publishBlock(Kind::table, "", "");
    // The first row becomes th cells and the rest td. Cells are HTML already and go in as they
    // are, so <strong> is not escaped.
    table.cellHTML = {{"<strong>名</strong>", "值"}, {"a", "1"}};
    // The first heading equals the title once its blanks are trimmed, so it is left out and the
    // red of h1 appears nowhere below. A level 3 heading is written as h2.
    auto doc = document({publishBlock(Kind::heading, " 标题 ", " 标题 ", 1), publishBlock(Kind::heading, "二", "二", 3),
                         publishBlock(Kind::paragraph, "a<b", "a&lt;b"), publishBlock(Kind::quote, "q", "q"),
                         publishBlock(Kind::code, "x", "x"), publishBlock(Kind::divider, "", ""), table});
    auto css = "h1 { color: red } h2 { color: blue } p { font-size: 16px } blockquote { color: grey }";
    auto html = WeChatHTML::render(doc, css, {}, std::nullopt).html;
    // The table has its styles written out in full whatever the theme says; they include width,
    // which the filter takes out of theme rules. The divider is a p, so it also picks up the font
    // size of the p rule, while pre has no rule and shows just its own style.
    EXPECT_EQ(html,
              "<section>\n"
              "<h2 style=\"color: blue\">二</h2>\n"
              "<p style=\"font-size: 16px\">a&lt;b</p>\n"
              "<blockquote style=\"color: grey\">q</blockquote>\n"
              "<pre style=\"white-space: pre-wrap\">x</pre>\n"
              "<p style=\"border-top: 1px solid #dddddd; font-size: 16px\">&nbsp;</p>\n"
              "<table style=\"border-collapse: collapse; width: 100%; margin-bottom: 16px\"><tbody><tr>"
              "<th style=\"border: 1px solid #dddddd; padding: 6px 10px; font-size: 14px; line-height: 22px; "
              "color: #333333; background-color: #f6f6f6; font-weight: 700\"><strong>名</strong></th>"
              "<th style=\"border: 1px solid #dddddd; padding: 6px 10px; font-size: 14px; line-height: 22px; "
              "color: #333333; background-color: #f6f6f6; font-weight: 700\">值</th></tr><tr>"
              "<td style=\"border: 1px solid #dddddd; padding: 6px 10px; font-size: 14px; line-height: 22px; "
              "color: #333333\">a</td>"
              "<td style=\"border: 1px solid #dddddd; padding: 6px 10px; font-size: 14px; line-height: 22px; "
              "color: #333333\">1</td></tr></tbody></table>\n"
              "</section>\n");
    // The title heading is dropped only as the first block; with no style the element is bare.
    doc.blocks = {publishBlock(Kind::paragraph, "p", "p"), publishBlock(Kind::heading, "标题", "标题", 1),
                  publishBlock(Kind::divider, "", "")};
    EXPECT_EQ(WeChatHTML::render(doc, "", {}, std::nullopt).html,
              "<section>\n<p>p</p>\n<h1>标题</h1>\n<p style=\"border-top: 1px solid #dddddd\">&nbsp;</p>\n</section>\n");
    // With no blocks the section still comes out, with one empty line between its tags.
    EXPECT_EQ(WeChatHTML::render(document({}), css, {}, std::nullopt).html, "<section>\n\n</section>\n");
}

TEST(WeChatHTML, CopiesImagesBesideTheArticleInFolderMode) {
    ScratchFolder folder("wechat");
    auto out = folder.path() / "out";
    writeFile(folder.path() / "a" / "photo.JPG", "jpeg");
    // PNG bytes under a name without an extension: the copy gets .png from the content of the
    // file.
    writeFile(folder.path() / "b" / "noextension", pngBytes);
    // Stands in the place of the first copy, which must replace it.
    writeFile(out / "images" / "图片1.JPG", "old");
    // Images are numbered by their place in the article, found or not, so the gaps stay and the
    // data URI is saved as 图片5. A web image is not fetched in this mode and gets a plain
    // placeholder with a notice, like a missing file.
    auto rendered = render({imageBlock((folder.path() / "a" / "photo.JPG").string(), "photo.JPG"),
                            imageBlock((folder.path() / "b" / "noextension").string(), "noextension"),
                            imageBlock((folder.path() / "missing.png").string(), "missing.png"),
                            imageBlock(webImage, "cat.jpg"), imageBlock(dataURI, "图片"), imageBlock(std::nullopt, "x")},
                           WeChatImageMode::folder, out);
    EXPECT_EQ(rendered.files, (std::vector<fs::path>{out / "images" / "图片1.JPG", out / "images" / "图片2.png",
                                                     out / "images" / "图片5.png"}));
    EXPECT_EQ(readBack(out / "images" / "图片1.JPG"), "jpeg");
    EXPECT_EQ(readBack(out / "images" / "图片5.png"), "PNGDATA");
    EXPECT_EQ(rendered.notices, (std::vector<std::string>{"第 3 张图片没有找到原图，只放了占位。",
                                                          "第 4 张图片没有找到原图，只放了占位。",
                                                          "第 6 张图片没有找到原图，只放了占位。"}));
    EXPECT_EQ(rendered.html, "<section>\n" + placeholderStyle + "【图片 1：请在这里上传 images/图片1.JPG】</p>\n" +
                                 placeholderStyle + "【图片 2：请在这里上传 images/图片2.png】</p>\n" + placeholderStyle +
                                 "【图片 3：请在这里上传图片】</p>\n" + placeholderStyle + "【图片 4：请在这里上传图片】</p>\n" +
                                 placeholderStyle + "【图片 5：请在这里上传 images/图片5.png】</p>\n" + placeholderStyle +
                                 "【图片 6：请在这里上传图片】</p>\n</section>\n");
    // Without an output folder nothing is copied.
    EXPECT_TRUE(render({imageBlock((folder.path() / "a" / "photo.JPG").string(), "photo.JPG")}, WeChatImageMode::folder,
                       std::nullopt)
                    .files.empty());
}

TEST(WeChatHTML, EmbedsImagesUpToTheSizeLimit) {
    ScratchFolder folder("wechat");
    auto out = folder.path() / "out";
    // The limit is 2,000,000 bytes inclusive: this file is embedded, and the next, one byte
    // larger, is copied to the images folder with a placeholder that names the copy.
    writeFile(folder.path() / "exact.gif", std::string(2'000'000, 'g'));
    writeFile(folder.path() / "over.jpg", std::string(2'000'001, 'j'));
    writeFile(folder.path() / "small.jpeg", "abc");
    auto rendered = render({imageBlock((folder.path() / "small.jpeg").string(), "small.jpeg"),
                            imageBlock((folder.path() / "exact.gif").string(), "exact.gif"),
                            imageBlock((folder.path() / "over.jpg").string(), "over.jpg"), imageBlock(dataURI, "图片"),
                            imageBlock(webImage, "cat.jpg")},
                           WeChatImageMode::dataURI, out);
    // The three bytes abc encode to YWJj without padding. The large GIF is checked by its first
    // group alone, where ggg gives Z2dn.
    EXPECT_NE(rendered.html.find("<img src=\"data:image/jpeg;base64,YWJj\" style=\"max-width: 100%\">"), std::string::npos);
    EXPECT_NE(rendered.html.find("<img src=\"data:image/gif;base64,Z2dn"), std::string::npos);
    EXPECT_NE(rendered.html.find("<img src=\"data:image/png;base64,UE5HREFUQQ==\""), std::string::npos);
    EXPECT_NE(rendered.html.find("【图片 3：请在这里上传 images/图片3.jpg】"), std::string::npos);
    EXPECT_NE(rendered.html.find("【图片 5：请在这里上传图片】"), std::string::npos);
    EXPECT_EQ(rendered.files, (std::vector<fs::path>{out / "images" / "图片3.jpg"}));
    // Parentheses make this two equal notices, one for the file over the limit and one for the web
    // image, which is not downloaded; braces would be read differently.
    EXPECT_EQ(rendered.notices, (std::vector<std::string>(2, "图片没有内嵌，已改成占位。")));
}

TEST(WeChatHTML, PointsAtRemoteAddresses) {
    // A web image keeps its own address in this mode, while a local file is pointed at by the base
    // address, a slash and its name.
    auto blocks = std::vector<PublishBlock>{imageBlock(webImage, "cat.jpg"), imageBlock("/x/a b.png", "a b.png")};
    auto rendered = render(blocks, WeChatImageMode::remote, std::nullopt, " https://cdn.example/img?x=1&y= ");
    // The base is trimmed and its & escaped for the attribute, but the blank in the file name is
    // not percent-encoded. The slash is added even after a query string; the next check shows that
    // one already there is not doubled.
    EXPECT_EQ(rendered.html, "<section>\n<img src=\"" + webImage + "\" style=\"max-width: 100%\">\n"
                             "<img src=\"https://cdn.example/img?x=1&amp;y=/a b.png\" style=\"max-width: 100%\">\n"
                             "</section>\n");
    EXPECT_TRUE(rendered.notices.empty());
    EXPECT_EQ(render(blocks, WeChatImageMode::remote, std::nullopt, "https://cdn.example/").html,
              "<section>\n<img src=\"" + webImage + "\" style=\"max-width: 100%\">\n"
              "<img src=\"https://cdn.example/a b.png\" style=\"max-width: 100%\">\n</section>\n");
    // A blank base counts as none. It affects just the local image, hence a single notice and a
    // placeholder with number 2.
    rendered = render(blocks, WeChatImageMode::remote, std::nullopt, " ");
    EXPECT_EQ(rendered.notices, (std::vector<std::string>{"没有图片地址，已改成占位。"}));
    EXPECT_NE(rendered.html.find("【图片 2：请在这里上传图片】"), std::string::npos);
}

TEST(WeChatHTML, NamesTypesFromNamesAndBytes) {
    struct Case {
        const char* name;
        const char* type;
    };
    // The extension is compared without regard to case; an unlisted one such as heic, or none,
    // gives image/png.
    const Case cases[] = {{"a.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.gif", "image/gif"},
                          {"a.webp", "image/webp"}, {"a.heic", "image/png"}, {"a", "image/png"}};
    for (const auto& c : cases) EXPECT_EQ(WeChatHTML::mimeType(c.name), c.type) << c.name;

    ScratchFolder folder("sniff");
    struct Sniff {
        std::string bytes;
        std::optional<std::string> extension;
    };
    // Types are told by their first bytes. HEIC has a four-byte length before ftypheic, and one
    // letter less is no match. The explicit length 4 is needed because the literal starts with
    // zero bytes, which would otherwise end the string at once.
    const Sniff sniffs[] = {{pngBytes, "png"}, {"\xFF\xD8\xFF", "jpg"}, {"GIF89a", "gif"},
                            {std::string("\0\0\0\x18", 4) + "ftypheic", "heic"},
                            {std::string("\0\0\0\x18", 4) + "ftyphei", std::nullopt}, {"text", std::nullopt}};
    for (const auto& s : sniffs) {
        writeFile(folder.path() / "f", s.bytes);
        EXPECT_EQ(WeChatHTML::sniffExtension(folder.path() / "f"), s.extension) << s.bytes;
    }
    // A file that cannot be read has no known type; it is not an error.
    EXPECT_EQ(WeChatHTML::sniffExtension(folder.path() / "missing"), std::nullopt);
}

TEST(WeChatHTML, WritesTheArticleWithTheThemeOfItsName) {
    ScratchFolder folder("wechat");
    auto note = everyKindNote(folder.path());
    auto doc = PublishDoc::make(note, {});
    writeFile(folder.path() / "themes" / "wechat" / "自己.css", "p { color: #123456; line-height: 2 }");
    PublishOptions options;
    options.theme = "自己";
    auto out = folder.path() / "out";
    // The output folder is made first because write does not create it, as the last check of this
    // test shows; it does make the images folder inside.
    fs::create_directories(out);
    auto output = WeChatHTML::write(doc, options, out, folder.path() / "themes");

    // The article comes first, then the copied images in article order. The third image has no
    // original, so it adds a notice and no file.
    EXPECT_EQ(output.files, (std::vector<fs::path>{out / "公众号.html", out / "images" / "图片1.png",
                                                   out / "images" / "图片2.png"}));
    EXPECT_EQ(readBack(out / "公众号.html"), output.html);
    EXPECT_EQ(readBack(out / "images" / "图片1.png"), pngBytes);
    EXPECT_EQ(output.notices, (std::vector<std::string>{"第 3 张图片没有找到原图，只放了占位。"}));
    EXPECT_EQ(output.text, doc.plainBody());
    EXPECT_EQ(output.body, doc.plainBody());
    EXPECT_EQ(output.title, "读书笔记");
    EXPECT_EQ(output.titles, (std::vector<std::string>{"读书笔记"}));
    EXPECT_EQ(output.tags, doc.tags);
    EXPECT_TRUE(output.posts.empty());
    // The title heading is not repeated; every paragraph carries the theme's style in pixels.
    EXPECT_EQ(output.html.find("<h1"), std::string::npos);
    // The theme sets line-height 2 and no font size, so the pixels are 2 × 16 = 32. A link is
    // written as its text with the address in brackets after it, and the & in it is escaped.
    EXPECT_NE(output.html.find("<p style=\"color: #123456; line-height: 32px\">开头 <strong>粗体</strong> 和 "
                               "链接（https://example.com/a?b=1&amp;c=2）</p>"),
              std::string::npos);
    EXPECT_NE(output.html.find("<pre style=\"white-space: pre-wrap\">if a &lt; b &amp;&amp; c &gt; d {"),
              std::string::npos);

    // A theme that does not exist falls back to the built-in theme's style sheet.
    options.theme = "../themes/wechat/自己";
    // Writes into the same folder again, so the article and images of the first run are already in
    // place and must not make it fail.
    output = WeChatHTML::write(doc, options, out, folder.path() / "themes");
    EXPECT_EQ(output.html.find("#123456"), std::string::npos);
    // Even an empty document needs an existing folder: the failed write of the article surfaces as
    // an exception instead of an output without files.
    EXPECT_THROW(WeChatHTML::write(PublishDoc{}, options, folder.path() / "missing", std::nullopt), std::system_error);
}
