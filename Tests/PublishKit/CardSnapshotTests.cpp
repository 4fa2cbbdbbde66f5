#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Base64.h"
#include "Platform/FileContents.h"
#include "Platform/PNGImage.h"
#include "PublishKit/CardSnapshot.h"
#include "PublishKit/XHSCards.h"
#include "PublishTestSupport.h"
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
    auto bytes = FileContents::read(file);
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

}  // namespace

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

TEST(CardSnapshot, APageThatNeverFinishesLoadingEndsInTheRenderError) {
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
        EXPECT_EQ(error.code, "INVALID_ARGUMENT");
        EXPECT_EQ(error.message, "卡片没有渲染出来。");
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
