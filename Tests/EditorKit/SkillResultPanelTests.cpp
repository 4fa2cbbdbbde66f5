/*
 * Checks the panel that reports on a skill: a small strip while it runs, then a result as plain
 * text or as a marked diff, or a failure message. Each test fills one SkillResultPanel through its
 * show methods, renders it to a tree of nodes, and reads titles, frames and text runs from that
 * tree or presses its buttons. A render is a snapshot, so it is taken again after each change to
 * the panel. Selections are given with y running down from the top of the screen, while panel
 * frames run up from the bottom, which is why the expected positions subtract from the screen
 * height of 900.
 */
#include "EditorKit/SkillResultPanel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "EditorKit/TextPages.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/FixedScreens.h"

using namespace velloran;

namespace {

// Its bottom edge is at 218, which leaves 682 points below it: enough for the 260-point result
// panel and its 8-point gap.
const SessionRect selectionHigh{100, 200, 80, 18};

// Titles come in the order the buttons are found in a fresh render, so comparing them checks both
// which buttons there are and how they are arranged.
std::vector<std::string> buttonTitles(const SkillResultPanel& result) {
    std::vector<std::string> titles;
    auto rendered = result.panel()->render();
    for (const auto* button : View::findAll(rendered, ViewNode::Kind::button)) titles.push_back(button->title);
    return titles;
}

// The panel's title line and its body text.
std::pair<std::string, const ViewNode*> titleAndBody(const SkillResultPanel& result, ViewNode& rendered) {
    // The caller owns the tree because the returned body points into it. Filling the same node
    // again makes earlier body pointers stale, so the tests finish with one body before they ask
    // for the next. The body is null when the panel has no scroll view.
    rendered = result.panel()->render();
    auto scrolls = View::findAll(rendered, ViewNode::Kind::scroll);
    return {rendered.children.at(0).title, scrolls.empty() ? nullptr : &scrolls.front()->children.at(0)};
}

}  // namespace

TEST(SkillResultPanel, ShowsRunningThenTheResultPlainOrAsADiff) {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
    SkillResultPanel result{placement};
    ViewNode rendered;

    result.showLoading("润色", selectionHigh);
    rendered = result.panel()->render();
    ASSERT_EQ(rendered.children.size(), 3u) << "title, hint, 关闭";
    EXPECT_EQ(rendered.children[0].title, "正在执行「润色」…");
    EXPECT_EQ(rendered.children[1].title, "模型返回前可以继续编辑；点「关闭」放弃这次结果。");
    EXPECT_EQ(buttonTitles(result), (std::vector<std::string>{"关闭"}));
    auto strip = result.panel()->frame();
    EXPECT_LE(strip.height, 50) << "a strip that leaves the lines around the selection free";
    EXPECT_LT(strip.width, SkillResultPanel::width);
    // A frame's y is its lower edge, so the strip's own height comes off as well: 900 - 218 = 682
    // is the selection's bottom, less the 8-point gap and the height.
    EXPECT_EQ(strip.y, 900 - 218 - strip.height - 8) << "below the selection by default";
    auto close = View::findAll(rendered, ViewNode::Kind::button).front();
    EXPECT_EQ(close->frame->maxX(), strip.width - 14) << "关闭 ends 14 points from the right edge";
    EXPECT_GE(close->frame->x, rendered.children[1].frame->maxX()) << "beside the text, not over it";
    EXPECT_TRUE(close->acceptsFirstClick);
    EXPECT_TRUE(result.panel()->isVisible());
    EXPECT_FALSE(result.panel()->isKey());
    result.showLoading("润色", selectionHigh, PanelPlacement::Side::above);
    // Above the selection the height plays no part: 900 - 200 = 700 is the selection's top, and
    // the lower edge stands 8 points over it at 708.
    EXPECT_EQ(result.panel()->frame().y, 900 - 200 + 8) << "above the selection when asked";

    result.showResult("润色", "今天天气很好", "今天天气不错", false, selectionHigh);
    auto [plainTitle, plainBody] = titleAndBody(result, rendered);
    EXPECT_EQ(plainTitle, "「润色」的结果");
    EXPECT_EQ(plainBody->title, "今天天气不错");
    EXPECT_EQ(plainBody->foreground, SystemColors::label);
    EXPECT_TRUE(plainBody->runs.empty());
    EXPECT_EQ(buttonTitles(result), (std::vector<std::string>{"替换原文", "插到下方", "复制", "关闭"}));
    auto buttons = View::findAll(rendered, ViewNode::Kind::button);
    EXPECT_EQ(buttons.back()->frame->maxX(), SkillResultPanel::width - 14);
    for (size_t i = 1; i < buttons.size(); ++i)
        EXPECT_EQ(buttons[i]->frame->x - buttons[i - 1]->frame->maxX(), 6) << "the gap before " << buttons[i]->title;

    result.showResult("润色", "今天天气很好", "今天天气不错", true, selectionHigh);
    auto [diffTitle, diffBody] = titleAndBody(result, rendered);
    EXPECT_EQ(diffTitle, "「润色」的修改");
    // The diff body holds removed and added text side by side. 今天天气 is common to both, then comes
    // the removed 很好 at units 4 and 5, then the added 不错 at 6 and 7. The marks alone tell the two
    // apart.
    EXPECT_EQ(diffBody->title, "今天天气很好不错");
    ViewRun removed{.range = {4_u16, 2_u16}, .foreground = std::string(SystemColors::red), .strike = true};
    ViewRun added{.range = {6_u16, 2_u16}, .foreground = std::string(SystemColors::green),
                  .background = std::string(SystemColors::faintGreen)};
    EXPECT_EQ(diffBody->runs, (std::vector<ViewRun>{removed, added})) << "the first four characters keep the label colour";

    result.showFailure("模型请求没有完成。", selectionHigh);
    auto [failureTitle, failureBody] = titleAndBody(result, rendered);
    EXPECT_EQ(failureTitle, "没有完成");
    EXPECT_EQ(failureBody->title, "模型请求没有完成。");
    // A failure has no text to apply, so the buttons that replace, insert or copy are gone.
    EXPECT_EQ(buttonTitles(result), (std::vector<std::string>{"关闭"}));
}

TEST(SkillResultPanel, ButtonsReportTheirChoiceAndThePanelStandsBelowOrAboveTheSelection) {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
    SkillResultPanel result{placement};
    std::vector<std::string> heard;
    // A choice that is neither copy nor replace is logged as below.
    result.onApply = [&](SkillApply apply) {
        heard.push_back(apply == SkillApply::copy ? "copy" : apply == SkillApply::replace ? "replace" : "below");
    };
    result.onClose = [&] { heard.push_back("close"); };

    result.showResult("润色", "a", "b", false, selectionHigh);
    // 8 points under the selection: the first screen is 900 high.
    EXPECT_EQ(result.panel()->frame(), (UIRect{100, 900 - 218 - 260 - 8, 440, 260}));
    auto rendered = result.panel()->render();
    // Pressed in another order than they are drawn, so the log shows that each title is tied to
    // its own action and not to its position.
    for (const char* title : {"复制", "替换原文", "插到下方", "关闭"}) EXPECT_TRUE(View::press(rendered, title)) << title;
    EXPECT_EQ(heard, (std::vector<std::string>{"copy", "replace", "below", "close"}));

    // Here the selection's bottom is at 718, so a panel below would start at 900 - 718 - 260 - 8 =
    // -86, off the screen. It stands above instead, at 208.
    result.showResult("润色", "a", "b", false, SessionRect{100, 700, 80, 18});
    EXPECT_EQ(result.panel()->frame(), (UIRect{100, 900 - 700 + 8, 440, 260})) << "no room below: above the selection";
}

// A long result goes to the screen a page at a time, each ended at a line break where one is near; the
// pages together are the whole result with its marks.
TEST(SkillResultPanel, ALongResultIsShownAPageAtATime) {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
    SkillResultPanel result{placement};
    std::string original, changed;
    // Every line differs between the two texts, but only in its middle, so each page carries marks
    // among unchanged text.
    for (int line = 0; line < 600; ++line) {
        original += "第" + std::to_string(line) + "行原来的文字\n";
        changed += "第" + std::to_string(line) + "行改过的文字\n";
    }
    result.showResult("润色", original, changed, true, selectionHigh);
    ViewNode rendered;
    std::string whole;
    std::vector<ViewRun> marks;
    // Where the current page starts in the whole result, in UTF-16 units, the same units the marks
    // are counted in.
    int64_t at = 0;
    auto firstTitle = titleAndBody(result, rendered).first;
    const std::string prefix = "「润色」的修改（第 1/";
    ASSERT_TRUE(firstTitle.starts_with(prefix)) << firstTitle;
    // stoi stops at the first character that is not a digit, so the rest of the title after the
    // page count does no harm.
    int pages = std::stoi(firstTitle.substr(prefix.size()));
    // Three pages at least, so that one in the middle has both page buttons enabled.
    EXPECT_GE(pages, 3);
    for (int page = 1; page <= pages; ++page) {
        auto [title, body] = titleAndBody(result, rendered);
        ASSERT_TRUE(body);
        EXPECT_EQ(title, "「润色」的修改（第 " + std::to_string(page) + "/" + std::to_string(pages) + " 页）");
        auto length = static_cast<int64_t>(Unicode::utf16Length(body->title));
        EXPECT_LE(length, TextPages::pageLength);
        EXPECT_TRUE(body->title.ends_with("\n")) << page;
        // A page's runs count from the start of that page. The copy is moved by the pages before
        // it: a run at 5 on a page starting at 1000 would become 1005.
        for (auto run : body->runs) {
            run.range.location += UTF16Offset(at);
            marks.push_back(run);
        }
        whole += body->title;
        at += length;
        EXPECT_EQ(View::find(rendered, "上一页")->enabled, page > 1);
        EXPECT_EQ(View::find(rendered, "下一页")->enabled, page < pages);
        // The last page is left without a press, so the loop ends with the panel still on it.
        if (page < pages) {
            EXPECT_TRUE(View::press(rendered, "下一页"));
        }
    }
    auto last = "/" + std::to_string(pages) + " 页）";
    EXPECT_EQ(titleAndBody(result, rendered).first, "「润色」的修改（第 " + std::to_string(pages) + last) << "no page after the last";
    EXPECT_TRUE(View::press(rendered, "上一页"));
    EXPECT_EQ(titleAndBody(result, rendered).first, "「润色」的修改（第 " + std::to_string(pages - 1) + last);

    result.showResult("润色", original, changed, true, selectionHigh);
    EXPECT_EQ(titleAndBody(result, rendered).first, "「润色」的修改（第 1" + last) << "a new result starts on its first page";
    // With no line break to end a page at, the text fills two whole pages and leaves one character
    // for a third.
    std::string oneLine(2 * TextPages::pageLength + 1, 'a');
    result.showResult("润色", "", oneLine, false, selectionHigh);
    EXPECT_EQ(titleAndBody(result, rendered).first, "「润色」的结果（第 1/3 页）") << "a page without a line break is cut at its length";

    // Together the pages are the whole change: without what they mark added it reads as the original,
    // without what they mark removed as the result.
    auto units = Unicode::toUTF16(whole);
    // One letter per unit: a blank for unchanged, '-' for removed, '+' for added. The strike alone
    // decides between the last two, and at() throws if a mark runs past the end of the text.
    std::vector<char> kinds(units.size(), ' ');
    for (const auto& mark : marks)
        for (size_t unit = mark.range.location.index(); unit < mark.range.end().index(); ++unit) kinds.at(unit) = mark.strike ? '-' : '+';
    std::u16string before, after;
    for (size_t unit = 0; unit < units.size(); ++unit) {
        if (kinds[unit] != '+') before += units[unit];
        if (kinds[unit] != '-') after += units[unit];
    }
    EXPECT_EQ(Unicode::fromUTF16(before), original);
    EXPECT_EQ(Unicode::fromUTF16(after), changed);

    result.showResult("润色", "今天天气很好", "今天天气不错", true, selectionHigh);
    EXPECT_EQ(titleAndBody(result, rendered).first, "「润色」的修改") << "one page: no page buttons";
    EXPECT_EQ(buttonTitles(result), (std::vector<std::string>{"替换原文", "插到下方", "复制", "关闭"}));
}
