/*
 * Checks RTF::write and RTF::read with tables of named cases. Text written here must read back
 * equal, RTF in the manner of other applications must give the expected text and attributes, and
 * broken or oversized input must end in plain text or an RTFError. The helpers build the expected
 * AttributedText piece by piece, and a case's name is printed when it fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "AttributedTextPrinting.h"
#include "Platform/Text/RTF.h"

using namespace velloran;

namespace {

TextAttributes font(std::string name, double size) { return {.fontName = std::move(name), .fontSize = size}; }

// The base is taken by value, so the shared constants below stay as they are. Lambdas passed here
// must capture nothing, or they would not convert to a function pointer.
TextAttributes with(TextAttributes base, void (*change)(TextAttributes&)) {
    change(base);
    return base;
}

AttributedText styled(std::initializer_list<std::pair<std::string_view, TextAttributes>> pieces) {
    AttributedText out;
    for (const auto& [text, attributes] : pieces) out.append(text, attributes);
    return out;
}

const TextAttributes body = font("HelveticaNeue", 13);
const TextAttributes chinese = font("PingFangSC-Regular", 13);

}  // namespace

TEST(RTF, WrittenTextReadsBackTheSame) {
    struct Case {
        const char* name;
        AttributedText text;
    };
    const std::vector<Case> cases = {
        {"empty", AttributedText()},
        {"plain, no font", AttributedText("just words")},
        {"characters RTF escapes", AttributedText("a\\b{c}d;e", body)},
        {"breaks and tabs", AttributedText("one\ntwo\u2028three\tfour\r\nfive\n", body)},
        {"Chinese and emoji", styled({{"周报 ", chinese}, {"abc ", body}, {"👍🏻 and é", body}})},
        {"every style", styled({{"b", with(body, [](TextAttributes& a) { a.bold = true; })},
                                {"i", with(body, [](TextAttributes& a) { a.italic = true; })},
                                {"u", with(body, [](TextAttributes& a) { a.underline = true; })},
                                {"s", with(body, [](TextAttributes& a) { a.strike = true; })},
                                {"all", with(body, [](TextAttributes& a) { a.bold = a.italic = a.underline = a.strike = true; })}})},
        {"fonts and sizes", styled({{"title", font(".AppleSystemUIFontEmphasized", 24)},
                                    {"half", font("Menlo-Regular", 13.5)},
                                    {"宋体", font("宋体", 12)},
                                    {"odd name", font("Weird;{Name}", 9)}})},
        {"links", styled({{"see ", body},
                          {"here", with(body, [](TextAttributes& a) { a.link = "https://example.com/a?b=1&c=\u00e9"; })},
                          {"bold", with(body, [](TextAttributes& a) {
                               // Same link as the run before, with bold added: the link must come
                               // back whole on both runs although the style changes between them.
                               a.link = "https://example.com/a?b=1&c=\u00e9";
                               a.bold = true;
                           })},
                          {" after", body}})},
        {"control characters", AttributedText("bell\x07 del\x7F", body)},
    };
    for (const auto& c : cases) {
        std::string rtf = RTF::write(c.text);
        EXPECT_EQ(RTF::read(rtf), c.text) << c.name << "\n" << rtf;
    }
}

// Bytes written as \'xx are decoded by the current font's charset before the document's code page:
// under \fcharset134 the bytes d6 d0 ce c4 read as 中文 even though the first document declares
// 1252. The font name 宋体 is itself spelled in such bytes in the second.
TEST(RTF, ReadsWhatOtherApplicationsPutOnThePasteboard) {
    struct Case {
        const char* name;
        std::string rtf;
        AttributedText expected;
    };
    // \fs counts half points, so \fs21 gives 10.5 here and \fs26 gives the 13 of the body font.
    const TextAttributes chineseSong = font("宋体", 10.5);
    const std::vector<Case> cases = {
        {"a Cocoa copy with a Chinese font's code page",
         "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2759\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fnil\\fcharset0 "
         "HelveticaNeue;\\f1\\fnil\\fcharset134 PingFangSC-Regular;}\n{\\colortbl;\\red255\\green255\\blue255;}\n"
         "{\\*\\expandedcolortbl;;}\n\\pard\\tx560\\pardirnatural\\partightenfactor0\n\n\\f0\\fs26 \\cf0 Hello \n"
         "\\f1 \\'d6\\'d0\\'ce\\'c4\n\\f0\\b bold\\b0 \\\nnext \\uc0\\u8220 q\\u8221 }",
         styled({{"Hello ", body},
                 {"中文", chinese},
                 {"bold", with(body, [](TextAttributes& a) { a.bold = true; })},
                 {"\nnext “q”", body}})},
        {"a word processor's GBK text with fallback bytes after \\u",
         "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"
         "{\\*\\generator Writer;}{\\info{\\title Secret}{\\author Someone}}\\fs21 \\uc2\\u20013\\'d6\\'d0\\u25991\\'ce\\'c4 "
         "\\'b1\\'a8}",
         AttributedText("中文 报", chineseSong)},
        {"links, a link inside the document, and underline kinds",
         "{\\rtf1 {\\field{\\*\\fldinst{HYPERLINK \"https://example.com/x\" \\\\o \"tip\"}}{\\fldrslt {\\ul go}}}"
         "{\\field{\\*\\fldinst HYPERLINK \\\\l \"top\"}{\\fldrslt up}} \\uldb d\\ulnone n\\ulwave w\\ul0 o}",
         styled({{"go", {.underline = true, .link = "https://example.com/x"}},
                 {"up ", {}},
                 {"d", {.underline = true}},
                 {"n", {}},
                 {"w", {.underline = true}},
                 {"o", {}}})},
        {"groups that hold no text",
         "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\*\\unknown {nested} junk}{\\pict\\pngblip 89504e47}"
         "{\\pict\\bin6 {}}}{}a}{\\header head}{\\footnote foot}{\\*\\bkmkstart mark}keep}",
         AttributedText("keep")},
        {"resets, specials and breaks",
         "{\\rtf1 {\\b\\i\\strike\\fs40 x\\plain y}\\strike z\\strike0\\emdash\\~\\lquote a\\par b\\line c\\tab d\\cell e}",
         styled({{"x", {.fontSize = 20, .bold = true, .italic = true, .strike = true}},
                 {"y", {}},
                 {"z", {.strike = true}},
                 {"\u2014\u00a0\u2018a\nb\u2028c\td\te", {}}})},
        {"surrogate pairs, lone halves and out-of-range values",
         "{\\rtf1\\uc0 \\u-10179\\u-9139 x\\u-10179 y\\u-9139 z\\u99999 \\u-99999 w}",
         AttributedText("👍x\uFFFDy\uFFFDz\uFFFD\uFFFDw")},
        {"an attachment's mark after its group",
         "{\\rtf1 a{{\\NeXTGraphic image.png \\width100 \\height100}\\'ac}b{{\\NeXTGraphic x.png}}\\'ac}",
         AttributedText("a\uFFFCb\u00AC")},
        {"code pages by name and an unknown one", "{\\rtf1\\mac \\'8e{\\ansicpg99999 \\'e9}}",
         AttributedText("éé")},
    };
    for (const auto& c : cases) EXPECT_EQ(RTF::read(c.rtf), c.expected) << c.name;
}

TEST(RTF, HostileInputIsReadOrRefusedWithoutHarm) {
    // With the document's own brace this goes past maxDepth; the next string, with maxDepth - 1
    // more, reaches it exactly and is still read, unclosed groups and all.
    std::string deep = "{\\rtf1 " + std::string(RTF::maxDepth + 5, '{') + "x";
    std::string deepButAllowed = "{\\rtf1 " + std::string(RTF::maxDepth - 1, '{') + "x";
    // A single space before the opening brace is enough for refusal: the signature must stand at
    // the very start. The message is cut to 20 characters to keep the deep case readable.
    for (const std::string& refused : {std::string(), std::string("plain text"), std::string(" {\\rtf1 x}"), deep})
        EXPECT_THROW(RTF::read(refused), RTFError) << refused.substr(0, 20);
    EXPECT_EQ(RTF::read(deepButAllowed).text(), "x");

    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"backslash at the end", "{\\rtf1 a\\", "a"},
        {"cut hex escape", "{\\rtf1 a\\'4", "a"},
        {"unclosed groups", "{\\rtf1 {\\b bold", "bold"},
        {"text after the document", "{\\rtf1 in}out}}}", "in"},
        {"huge numbers", "{\\rtf1 \\fs99999999999999999999 a\\f-5 b\\f2147483647 c\\uc99999999999\\u20013 d}", "abc中"},
        {"a skip count that swallows the rest", "{\\rtf1 \\uc1000000\\u20013 abc}x", "中"},
        {"binary data longer than the input", "{\\rtf1 a\\bin999999999 }}}", "a"},
        {"NUL and control bytes", std::string("{\\rtf1 a\0b\x01\x1F", 12) + "c\\u0 ?d}", "abcd"},
        {"font table without an end", "{\\rtf1{\\fonttbl\\f0 Never ends\\f1 {\\b x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RTF::read(c.rtf).text(), c.text) << c.name;
    // The size is clamped to the largest 32-bit integer and then halved, as for any \fs, instead
    // of wrapping to a negative number.
    EXPECT_EQ(RTF::read("{\\rtf1 \\fs99999999999 a}").attributesAt(0).fontSize, 2147483647 / 2.0);

    // One long link over many runs would be copied into each of them.
    std::string field = "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"https://example.com/" + std::string(1 << 14, 'a') +
                        "\"}{\\fldrslt ";
    // Each round adds a bold and a plain run, so 1000 rounds make 2000 runs. With a link of over
    // 16384 characters in each, that would be some 32 million characters from a small input, hence
    // the refusal.
    std::string alternating = field;
    for (int i = 0; i < 1000; ++i) alternating += "\\b x\\b0 y";
    EXPECT_THROW(RTF::read(alternating + "}}}"), RTFError);
    std::string alike = field;
    // These 50000 groups share the same attributes and merge into one run that holds the link
    // once. Neither a long link nor many groups are refused in themselves.
    for (int i = 0; i < 50000; ++i) alike += "{x}";
    EXPECT_EQ(RTF::read(alike + "}}}").runs().size(), 1u);
}
