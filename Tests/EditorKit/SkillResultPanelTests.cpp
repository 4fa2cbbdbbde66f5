#include "EditorKit/SkillResultPanel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/SystemColors.h"
#include "Tests/EditorKit/FixedScreens.h"

using namespace velloran;

namespace {

const SessionRect selectionHigh{100, 200, 80, 18};

std::vector<std::string> buttonTitles(const SkillResultPanel& result) {
    std::vector<std::string> titles;
    auto rendered = result.panel()->render();
    for (const auto* button : View::findAll(rendered, ViewNode::Kind::button)) titles.push_back(button->title);
    return titles;
}

// The panel's title line and its body text.
std::pair<std::string, const ViewNode*> titleAndBody(const SkillResultPanel& result, ViewNode& rendered) {
    rendered = result.panel()->render();
    auto scrolls = View::findAll(rendered, ViewNode::Kind::scroll);
    return {rendered.children.at(0).title, scrolls.empty() ? nullptr : &scrolls.front()->children.at(0)};
}

}  // namespace

TEST(SkillResultPanel, ShowsRunningThenTheResultPlainOrAsADiff) {
    UIApplication ui;
    SkillResultPanel result(ui, std::make_shared<FixedScreens>(std::vector{laptopScreen}));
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
    EXPECT_EQ(strip.y, 900 - 218 - strip.height - 8) << "below the selection by default";
    auto close = View::findAll(rendered, ViewNode::Kind::button).front();
    EXPECT_EQ(close->frame->maxX(), strip.width - 14) << "关闭 ends 14 points from the right edge";
    EXPECT_GE(close->frame->x, rendered.children[1].frame->maxX()) << "beside the text, not over it";
    EXPECT_TRUE(close->acceptsFirstClick);
    EXPECT_TRUE(result.panel()->isVisible());
    EXPECT_FALSE(result.panel()->isKey());
    result.showLoading("润色", selectionHigh, PanelPlacement::Side::above);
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
    EXPECT_EQ(diffBody->title, "今天天气很好不错");
    ViewRun removed{.range = {4, 2}, .foreground = std::string(SystemColors::red), .strike = true};
    ViewRun added{.range = {6, 2}, .foreground = std::string(SystemColors::green),
                  .background = std::string(SystemColors::faintGreen)};
    EXPECT_EQ(diffBody->runs, (std::vector<ViewRun>{removed, added})) << "the first four characters keep the label colour";

    result.showFailure("模型请求没有完成。", selectionHigh);
    auto [failureTitle, failureBody] = titleAndBody(result, rendered);
    EXPECT_EQ(failureTitle, "没有完成");
    EXPECT_EQ(failureBody->title, "模型请求没有完成。");
    EXPECT_EQ(buttonTitles(result), (std::vector<std::string>{"关闭"}));
}

TEST(SkillResultPanel, ButtonsReportTheirChoiceAndThePanelStandsBelowOrAboveTheSelection) {
    UIApplication ui;
    SkillResultPanel result(ui, std::make_shared<FixedScreens>(std::vector{laptopScreen}));
    std::vector<std::string> heard;
    result.onApply = [&](SkillApply apply) {
        heard.push_back(apply == SkillApply::copy ? "copy" : apply == SkillApply::replace ? "replace" : "below");
    };
    result.onClose = [&] { heard.push_back("close"); };

    result.showResult("润色", "a", "b", false, selectionHigh);
    // 8 points under the selection: the first screen is 900 high.
    EXPECT_EQ(result.panel()->frame(), (UIRect{100, 900 - 218 - 260 - 8, 440, 260}));
    auto rendered = result.panel()->render();
    for (const char* title : {"复制", "替换原文", "插到下方", "关闭"}) EXPECT_TRUE(View::press(rendered, title)) << title;
    EXPECT_EQ(heard, (std::vector<std::string>{"copy", "replace", "below", "close"}));

    result.showResult("润色", "a", "b", false, SessionRect{100, 700, 80, 18});
    EXPECT_EQ(result.panel()->frame(), (UIRect{100, 900 - 700 + 8, 440, 260})) << "no room below: above the selection";
}
