#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Base64.h"
#include "Platform/PNGImage.h"
#include "Platform/HeadlessBrowser.h"
#include "Platform/Unicode.h"
#include "PublishKit/CardSnapshot.h"
#include "PublishKit/PublishKit.h"
#include "PublishKit/XHSCards.h"
#include "PublishTestSupport.h"
#include "Tests/Support/ManualClock.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/ReadBack.h"
#include "Tests/Support/ScopedEnv.h"
#include "Tests/Support/ScratchFolder.h"
#include "Tests/Support/StandInBrowser.h"

using namespace velloran;
using namespace std::chrono_literals;
using Kind = PublishBlock::Kind;

namespace {

constexpr uint32_t background = 0xfdf6ecff;
constexpr uint32_t accent = 0xc0392bff;

RGBAImage card(const std::filesystem::path& file) {
    auto bytes = readBack(file);
    EXPECT_TRUE(bytes) << file;
    return RGBAImage::decodePNG(bytes.value_or(""));
}

size_t pixelsNot(const RGBAImage& image, uint32_t colour) {
    size_t count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) count += image.pixel(x, y) != colour;
    return count;
}

// The longest run of rows in column x that have exactly the colour.
int longestRun(const RGBAImage& image, int x, uint32_t colour) {
    int longest = 0;
    for (int y = 0, run = 0; y < image.height; ++y) {
        run = image.pixel(x, y) == colour ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// What of a card reaches past the page's content box or under its footer, as the browser laid it out:
// every element's box and every line of text.
constexpr const char* overflowScript = R"((() => {
  const page = document.querySelector('.page');
  const footer = document.querySelector('.footer');
  const style = getComputedStyle(page);
  const outer = page.getBoundingClientRect();
  const box = {
    left: outer.left + parseFloat(style.paddingLeft),
    right: outer.right - parseFloat(style.paddingRight),
    top: outer.top + parseFloat(style.paddingTop),
    bottom: Math.min(outer.bottom - parseFloat(style.paddingBottom), footer.getBoundingClientRect().top),
  };
  const faults = [];
  // A line of text is as tall as its line height: its font's ascent and descent may reach past that by
  // the same amount above and below, which draws into the space around the line, not past it.
  const check = (rect, what, lineHeight = rect.height) => {
    if (rect.width === 0 && rect.height === 0) return;
    const reach = Math.max(0, (rect.height - lineHeight) / 2);
    if (rect.left < box.left - 0.5 || rect.right > box.right + 0.5 || rect.top + reach < box.top - 0.5 ||
        rect.bottom - reach > box.bottom + 0.5)
      faults.push(what + ' at ' + [rect.left, rect.top, rect.right, rect.bottom].map(Math.round).join(','));
  };
  const walker = document.createTreeWalker(page, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (footer.contains(node)) continue;
    if (node.nodeType === Node.ELEMENT_NODE) {
      check(node.getBoundingClientRect(), node.tagName.toLowerCase());
    } else {
      const range = document.createRange();
      range.selectNodeContents(node);
      const lineHeight = parseFloat(getComputedStyle(node.parentElement).lineHeight);
      for (const rect of range.getClientRects())
        check(rect, JSON.stringify(node.data.slice(0, 20)), isNaN(lineHeight) ? rect.height : lineHeight);
    }
  }
  return faults;
})())";

// The room a content card leaves empty below its last block, down to the foot of its content box.
constexpr const char* roomLeftScript = R"((() => {
  const page = document.querySelector('.page');
  const last = document.querySelector('.content').lastElementChild;
  const bottom = Math.min(page.getBoundingClientRect().bottom - parseFloat(getComputedStyle(page).paddingBottom),
                          document.querySelector('.footer').getBoundingClientRect().top);
  return bottom - last.getBoundingClientRect().bottom;
})())";

// Lays every card out in a real browser, the cards paginated in it as the card renderer paginates them,
// and keeps what its layout puts outside the content box and the room each content card leaves empty;
// the cover alone is drawn.
class LayoutChecker : public CardRenderer {
public:
    std::string png(const std::string& html, int width, int height) override {
        browser_.load(html, width, height);
        ++cards;
        for (const auto& fault : browser_.evaluate(overflowScript))
            faults.push_back("card " + std::to_string(cards) + ": " + fault.get<std::string>());
        if (html.find("<div class=\"content\">") != std::string::npos)
            roomLeft.push_back(browser_.evaluate(roomLeftScript).get<double>());
        return cards == 1 ? browser_.screenshot() : "";
    }
    bool layOut(const std::string& html, int width, int height, const std::function<void(const Script&)>& use) override {
        browser_.load(html, width, height);
        use([&](std::string_view expression) { return browser_.evaluate(expression); });
        return true;
    }
    void clear() {
        cards = 0;
        faults.clear();
        roomLeft.clear();
    }
    int cards = 0;
    std::vector<std::string> faults;
    std::vector<double> roomLeft;

private:
    HeadlessBrowser browser_;
};

// Pixels whose colour is clearly not a grey.
size_t colouredPixels(const RGBAImage& image) {
    size_t count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint32_t pixel = image.pixel(x, y);
            int r = static_cast<int>(pixel >> 24), g = static_cast<int>((pixel >> 16) & 0xff),
                b = static_cast<int>((pixel >> 8) & 0xff);
            count += std::max({r, g, b}) - std::min({r, g, b}) > 60;
        }
    return count;
}

}  // namespace

TEST(CardSnapshot, NothingOfAHostileNoteReachesPastTheContentBoxOrUnderTheFooter) {
    ScratchFolder scratch("card-layout");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    std::string code;  // 150 columns a line, a wide character taking two
    for (int i = 0; i < 60; ++i)
        code += "    let value = \"" + (i % 5 ? repeat("ab", 60) : repeat("中文", 30)) + "\" + n;" + repeat("x", 7) + "\n";
    TableBlock table;
    for (int row = 0; row < 8; ++row) {
        TableRow cells;
        for (int column = 0; column < 12; ++column)
            cells.push_back({text(row == 0 ? "Column" + std::to_string(column + 1)
                                           : column % 3 ? "数据" + std::to_string(row * column) : "value-" + repeat("9", row * 3))});
        table.rows.push_back(std::move(cells));
    }
    std::string longText;
    while (Unicode::characterCount(longText) < 20000)
        longText += "这是一段很长的文字，用来看卡片能不能把它完整地放下, with some English words mixed in。";
    // Cards filled to the last line: short blocks, each with the space below it, and headings.
    Blocks lines;
    for (int i = 0; i < 40; ++i) {
        if (i % 7 == 0) lines.push_back(heading(2, "第 " + std::to_string(i / 7 + 1) + " 步"));
        lines.push_back(paragraph(i % 3 ? "番茄 2 个" : "牛腩切块，冷水下锅，加姜片和料酒焯水，撇去浮沫后捞出洗净。"));
    }
    struct Case {
        const char* name;
        NoteDoc note;
    };
    const Case cases[] = {
        {"short lines and headings", note("清单", lines)},
        {"300-character link",
         note("链接", {ParagraphBlock{{text("看这里："), LinkInline{"文档", "https://example.com/" + repeat("path/", 56)}, text("。")}}})},
        {"200-letter word", note("长词", {paragraph("前面" + repeat("x", 200) + "后面")})},
        {"60 lines of 150 columns", note("代码", {paragraph("代码如下："), CodeBlock{code}, paragraph("完。")})},
        {"12 columns", note("表格", {paragraph("一张宽表："), table})},
        {"emoji title", note("周末打卡😀❤️👨‍👩‍👧✅", {paragraph("表情 😀❤️👨‍👩‍👧✅🇨🇳 也要完整。")})},
        {"20,000 characters", note("长文", {paragraph(longText)})},
        // Letters are estimated narrower than Chinese; the widest of them must still fit.
        {"English words", note("English", {paragraph(repeat("Whom will we meet at the MOMA with Wim and Mia? ", 60)),
                                          paragraph(repeat("WWWWWW MMMMMM mmmmmm wwwwww @@@@ %%%% ", 40))})},
    };
    LayoutChecker checker;
    for (const auto& [name, note] : cases) {
        checker.clear();
        auto output = PublishKit::exportDocument(
            note, PublishPlatform::xhs, {.directory = scratch.path() / name, .renderCards = true, .renderer = &checker});
        EXPECT_EQ(checker.faults, std::vector<std::string>{}) << name;
        EXPECT_GT(checker.cards, 1) << name;
        // The title's emoji are drawn in colour on the cover, in any theme.
        if (std::string_view(name) == "emoji title") {
            EXPECT_GT(colouredPixels(card(output.files.front())), 2000u);
        }
    }
}

// Cards are filled to what the browser draws: a note that two cards hold takes two, and every card but
// the last is full, the room it leaves too small for what follows. Sections of a heading and short
// paragraphs, and of a caption and a picture, whose drawn heights the estimates overstate.
TEST(CardSnapshot, CardsAreFilledToTheHeightTheBrowserDraws) {
    ScratchFolder scratch("card-filled");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    // Two drawn lines each: 40 characters, 24 to a line.
    Blocks sections;
    for (int section = 1; section <= 5; ++section) {
        sections.push_back(heading(2, "第 " + std::to_string(section) + " 部分"));
        for (int i = 0; i < 3; ++i)
            sections.push_back(paragraph("今天我们去了公园散步，天气晴朗，微风不燥。路边的花开得正好，孩子们在草地上奔跑。"));
    }
    auto picture = scratch.path() / "wide.png";
    writeFile(picture, RGBAImage{1600, 600, std::vector<uint8_t>(1600 * 600 * 4, 0x80)}.encodePNG());
    Blocks pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(paragraph("第 " + std::to_string(i + 1) + " 张：湖边的早晨"));
        pictures.push_back(image(picture.string()));
    }
    struct Case {
        const char* name;
        NoteDoc note;
        size_t cards;  // content cards
        // The most room a full card may leave: a paragraph's one line that its sentence end leaves over,
        // with the space below it; and a heading that goes on with what follows it.
        double mostLeft;
    };
    const Case cases[] = {
        {"five sections of three paragraphs", note("周末小记", sections), 2, 2 * 58 + 18 + 55 + 16 + 18},
        {"six pictures with captions", note("相册", pictures), 2, 58 + 18 + 330 + 18},
    };
    LayoutChecker checker;
    for (const auto& c : cases) {
        checker.clear();
        auto output = PublishKit::exportDocument(
            c.note, PublishPlatform::xhs, {.directory = scratch.path() / c.name, .renderCards = true, .renderer = &checker});
        EXPECT_EQ(checker.faults, std::vector<std::string>{}) << c.name;
        ASSERT_EQ(checker.roomLeft.size(), c.cards) << c.name;
        for (size_t card = 0; card + 1 < c.cards; ++card) EXPECT_LT(checker.roomLeft[card], c.mostLeft) << c.name << " card " << card;
    }
}

// A card draws the note's picture, made to fit the picture's room; one it cannot find is named, and
// said so.
TEST(CardSnapshot, DrawsTheNotesPicturesAndNamesThoseItCannotFind) {
    ScratchFolder scratch("card-pictures");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    auto picture = scratch.path() / "red.png";
    RGBAImage large{2000, 1000, {}};
    for (int i = 0; i < 2000 * 1000; ++i) large.pixels.insert(large.pixels.end(), {0xff, 0x00, 0x00, 0xff});
    writeFile(picture, large.encodePNG());
    auto output = PublishKit::exportDocument(
        note("图", {paragraph("看图："), image(picture.string()), image("/nowhere/gone.png")}), PublishPlatform::xhs,
        {.directory = scratch.path() / "out", .renderCards = true});
    ASSERT_EQ(output.files.size(), 2u);
    auto content = card(output.files[1]);
    size_t reddish = 0;
    for (int y = 0; y < content.height; ++y)
        for (int x = 0; x < content.width; ++x) {
            uint32_t pixel = content.pixel(x, y);
            reddish += pixel >> 24 > 0xe0 && ((pixel >> 16) & 0xff) < 0x30 && ((pixel >> 8) & 0xff) < 0x30;
        }
    // 720 × 360 pixels: the picture's shape kept within the card's text width and the picture's height.
    EXPECT_GT(reddish, 250'000u);
    EXPECT_LT(reddish, 265'000u);
    EXPECT_EQ(output.notices, std::vector<std::string>{"第 2 张图片没有找到原图或读不出来，卡片上只写了它的名字。"});
}

TEST(CardSnapshot, DrawsCoverAndContentCardsOfChineseAndEnglishText) {
    ScratchFolder scratch("card-render");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    auto themes = scratch.path() / "themes";
    writeFile(themes / "xhs" / "测试.html",
              "<style>:root { --bg: #fdf6ec; --ink: #2c2c2c; --accent: #c0392b; --muted: #999999; --code: #eeeeee; "
              "--font: \"Noto Sans CJK SC\", sans-serif; }</style>");
    auto output_folder = scratch.path() / "out";
    std::filesystem::create_directory(output_folder);
    PublishDoc document;
    document.title = "周末读书 Notes";
    document.blocks = {publishBlock(Kind::heading, "第一章 The City", "", 2),
                       publishBlock(Kind::paragraph, "今天读完了一本书。It was about maps and memories, 还有街道。", ""),
                       publishBlock(Kind::quote, "记忆是城市的第二张地图。", "")};
    PublishOptions options;
    options.theme = "测试";
    // The card writer's own renderer: the browser that production uses.
    auto output = XHSCards::write(document, options, output_folder, themes, {}, std::nullopt, std::nullopt, true);
    ASSERT_EQ(output.files.size(), 2u);

    auto cover = card(output.files[0]);
    EXPECT_EQ(cover.width, 1080);
    EXPECT_EQ(cover.height, 1440);
    EXPECT_EQ(cover.pixel(5, 5), background);
    EXPECT_GT(pixelsNot(cover, background), 5000u);  // the title is drawn
    // The cover mark: 72 × 8 pixels of the accent, from the page's left padding.
    EXPECT_EQ(longestRun(cover, 136, accent), 8);
    EXPECT_EQ(longestRun(cover, 99, accent), 0);

    auto content = card(output.files[1]);
    EXPECT_EQ(content.width, 1080);
    EXPECT_EQ(content.height, 1440);
    EXPECT_EQ(content.pixel(1075, 1435), background);
    EXPECT_GT(pixelsNot(content, background), 20000u);
    // The quote bar: 6 pixels of the accent at the left padding, one line of 58 pixels high.
    EXPECT_EQ(longestRun(content, 103, accent), 58);
}

TEST(CardSnapshot, APageThatNeverFinishesLoadingEndsInATimeOut) {
    ScratchFolder scratch("card-timeout");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    CardSnapshot snapshot(writeStandInBrowser(scratch.path(), StandInBrowser::neverLoads),
                          {.start = 60s, .load = 200ms, .capture = 60s, .command = 60s});
    auto cards = scratch.path() / "cards";
    std::filesystem::create_directory(cards);
    PublishDoc document;
    document.title = "t";
    try {
        XHSCards::write(document, {}, cards, std::nullopt, {}, std::nullopt, std::nullopt, true, &snapshot);
        FAIL() << "a page that never loaded gave a card";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error, CardSnapshot::timedOut());
    }
    EXPECT_TRUE(std::filesystem::is_empty(cards));
}

TEST(CardSnapshot, RedrawsAPictureOfAnotherSizeIntoTheSizeAsked) {
    ScratchFolder scratch("card-redraw");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    RGBAImage drawn{3, 2, std::vector<uint8_t>(3 * 2 * 4, 0x80)};
    auto png = drawn.encodePNG();
    CardSnapshot snapshot(writeStandInBrowser(scratch.path(), StandInBrowser::loads,
                                              Base64::encode(std::vector<uint8_t>(png.begin(), png.end()))),
                          {});
    auto card = RGBAImage::decodePNG(snapshot.png("<p>x</p>", 6, 4));
    EXPECT_EQ(card.width, 6);
    EXPECT_EQ(card.height, 4);
    EXPECT_EQ(card.pixel(5, 3), 0x80808080u);
}

namespace {

// A stand-in browser that draws every page as a 4 × 3 picture, behind a program that notes the process
// id of each browser started in the file "starts".
std::filesystem::path countedStandIn(const std::filesystem::path& folder) {
    auto png = RGBAImage{4, 3, std::vector<uint8_t>(4 * 3 * 4, 0x40)}.encodePNG();
    writeStandInBrowser(folder, StandInBrowser::loads, Base64::encode(std::vector<uint8_t>(png.begin(), png.end())));
    auto program = folder / "counted-browser";
    std::ofstream(program) << "#!/bin/bash\necho $$ >> \"$(dirname \"$0\")/starts\"\n"
                              "exec \"$(dirname \"$0\")/stand-in-browser\" \"$@\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

std::vector<pid_t> browsersStarted(const std::filesystem::path& folder) {
    std::vector<pid_t> started;
    std::ifstream in(folder / "starts");
    for (pid_t pid = 0; in >> pid;) started.push_back(pid);
    return started;
}

size_t browsersRunning(const std::filesystem::path& folder) {
    auto started = browsersStarted(folder);
    return static_cast<size_t>(std::count_if(started.begin(), started.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; }));
}

// Draws a post of `cards` pages and returns how many pictures came.
size_t drawPost(CardSnapshot& snapshot, size_t cards) {
    size_t taken = 0;
    snapshot.pngs(std::vector<std::string>(cards, "<p>x</p>"), 4, 3, [&](size_t, std::string) { ++taken; });
    return taken;
}

}  // namespace

TEST(CardSnapshot, KeptBrowsersServeTheNextPostStopWhenIdleAndStartAgain) {
    ScratchFolder scratch("card-kept");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    ManualClock clock;
    {
        CardSnapshot snapshot(clock, std::chrono::minutes(3), countedStandIn(scratch.path()), {});
        EXPECT_FALSE(snapshot.browsersRunning());
        EXPECT_EQ(drawPost(snapshot, 3), 3u);
        EXPECT_EQ(browsersStarted(scratch.path()).size(), 2u);
        EXPECT_TRUE(snapshot.browsersRunning());
        EXPECT_EQ(drawPost(snapshot, 3), 3u);
        EXPECT_EQ(browsersStarted(scratch.path()).size(), 2u) << "the second post started browsers of its own";

        clock.advance(std::chrono::seconds(179));
        snapshot.stopIfIdle();
        EXPECT_EQ(browsersRunning(scratch.path()), 2u);
        EXPECT_TRUE(snapshot.browsersRunning());
        clock.advance(std::chrono::seconds(1));
        snapshot.stopIfIdle();
        EXPECT_EQ(browsersRunning(scratch.path()), 0u);
        EXPECT_FALSE(snapshot.browsersRunning());

        // One card starts one browser: a longer post would still wait for the second.
        EXPECT_EQ(drawPost(snapshot, 1), 1u);
        EXPECT_EQ(browsersStarted(scratch.path()).size(), 3u);
        EXPECT_FALSE(snapshot.browsersRunning());
        snapshot.stop();
        EXPECT_EQ(browsersRunning(scratch.path()), 0u);
        EXPECT_EQ(drawPost(snapshot, 2), 2u);
        EXPECT_EQ(browsersRunning(scratch.path()), 2u);
        EXPECT_TRUE(snapshot.browsersRunning());
        snapshot.stop();
        EXPECT_FALSE(snapshot.browsersRunning());
    }
    EXPECT_EQ(browsersRunning(scratch.path()), 0u) << "a browser outlived its renderer";
}

TEST(CardSnapshot, ABrowserThatDiedIsStartedAgainForTheNextPost) {
    ScratchFolder scratch("card-died");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    ManualClock clock;
    CardSnapshot snapshot(clock, std::chrono::minutes(3), countedStandIn(scratch.path()), {});
    ASSERT_EQ(drawPost(snapshot, 2), 2u);
    for (pid_t pid : browsersStarted(scratch.path())) ::kill(pid, SIGKILL);
    EXPECT_EQ(drawPost(snapshot, 2), 2u);
    EXPECT_EQ(browsersStarted(scratch.path()).size(), 4u);
    EXPECT_EQ(browsersRunning(scratch.path()), 2u);
}

TEST(CardSnapshot, ABrowserThatCannotStartAgainEndsInTheRenderError) {
    ScratchFolder scratch("card-gone");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    ManualClock clock;
    auto program = countedStandIn(scratch.path());
    CardSnapshot snapshot(clock, std::chrono::minutes(3), program, {});
    ASSERT_EQ(drawPost(snapshot, 1), 1u);
    for (pid_t pid : browsersStarted(scratch.path())) ::kill(pid, SIGKILL);
    writeStandInBrowser(scratch.path(), StandInBrowser::exitsAtOnce);
    EXPECT_EQ(failureOf([&] { drawPost(snapshot, 1); }),
              "INVALID_ARGUMENT: 卡片没有渲染出来。画卡片用的浏览器 Chromium 没有启动起来，请稍后再试。");

    CardSnapshot missing(scratch.path() / "no-such-browser", {});
    EXPECT_EQ(failureOf([&] { drawPost(missing, 1); }),
              "INVALID_ARGUMENT: 卡片没有渲染出来。画卡片用的浏览器 Chromium（" + (scratch.path() / "no-such-browser").string() +
                  "）运行不了，请先安装它。");
}

TEST(CardSnapshot, TwoPagesAtOnceKeepThePostsCardOrder) {
    ScratchFolder scratch("card-order");
    ScopedEnv temporary("TMPDIR", scratch.path().string());
    const std::vector<uint32_t> colours{0xff0000ff, 0x00ff00ff, 0x0000ffff, 0xffff00ff, 0x00ffffff};
    std::vector<std::string> pages;
    for (uint32_t colour : colours)
        pages.push_back(fmt::format("<body style=\"margin:0;background:#{:06x}\"></body>", colour >> 8));
    CardSnapshot snapshot;
    std::vector<size_t> order;
    std::vector<uint32_t> drawn;
    snapshot.pngs(pages, 40, 30, [&](size_t page, std::string png) {
        order.push_back(page);
        drawn.push_back(RGBAImage::decodePNG(png).pixel(20, 15));
    });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(drawn, colours);
}
