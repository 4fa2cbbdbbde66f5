/*
 * Checks the outline panel's size, position, rows and clicks with fixed screens and no session.
 * The first two tests call the static height and frame calculations on tables of numbers; the
 * others call show() on a real panel, then read back its frame and a fresh render. Window
 * rectangles count down from the top of the first screen while panel frames count up from its
 * bottom, so each expected y is a flipped value. Clicks are pressed in the rendered tree and
 * observed through the onJump and onOpen callbacks.
 */
#include "EditorKit/OutlinePanel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tests/EditorKit/FixedScreens.h"

using namespace velloran;

namespace {

// A second, larger screen to the right of the laptop's.
const Screen rightScreen{.frame = {1440, 0, 1920, 1080}, .visibleFrame = {1440, 0, 1920, 1055}};

// Member order matters: the placement is built from `ui` and the panel from the placement, so each
// must be declared after the one it uses.
struct OutlineOnScreen {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
    OutlinePanel outline{placement};

    std::vector<std::string> drawn() { return View::titles(outline.panel()->render()); }
    // The lines inside the panel's margins.
    ViewNode stack() { return outline.panel()->render().children.at(0); }
};

}  // namespace

TEST(OutlinePanel, HeightFollowsItsContentBetween120AndTheNotesWindow) {
    struct Case {
        const char* name;
        double fit;
        double windowHeight;
        double height;
    };
    // The margins add 12 above and 12 below, so a fit of 200 gives 224. The ceiling is the
    // window's height but no less than 200, which is why windows of 150 and 0 both give 200.
    const Case cases[] = {
        {"little content: 120 at least", 40, 600, 120},
        {"content with its margins", 200, 800, 224},
        {"a long outline: cut at the window's height", 1000, 600, 600},
        {"a small window still gives 200", 1000, 150, 200},
        {"no window frame read", 300, 0, 200},
    };
    for (const auto& c : cases) EXPECT_EQ(OutlinePanel::height(c.fit, c.windowHeight), c.height) << c.name;
}

TEST(OutlinePanel, DocksRightOfTheNotesWindowLevelWithItsTop) {
    struct Case {
        const char* name;
        SessionRect window;  // accessibility coordinates: down from the top of the first screen
        double height;
        std::vector<Screen> screens;
        std::optional<UIRect> frame;
    };
    // Beside the window, x is 100 + 800 + 8 = 908 and y is 900 - 50 - 300 = 550. At the right edge
    // there is no room, so x becomes 1440 - 12 - 240 = 1188. On the second screen y is still
    // flipped by the first screen's 900, not by 1080: 900 - 100 - 300 = 500.
    const std::vector<Case> cases = {
        {"beside the window", {100, 50, 800, 600}, 300, {laptopScreen}, UIRect{908, 550, 240, 300}},
        {"a window at the screen's right edge: inside its own edge", {640, 50, 800, 600}, 300, {laptopScreen},
         UIRect{1188, 550, 240, 300}},
        {"a window low on the screen: raised to the visible frame", {100, 700, 800, 600}, 300, {laptopScreen},
         UIRect{908, 80, 240, 300}},
        {"no window frame: the primary screen's top left", {0, 0, 0, 0}, 200, {laptopScreen}, UIRect{8, 700, 240, 200}},
        {"on the second screen, by the window's centre, with room there", {1800, 100, 1200, 800}, 300,
         {laptopScreen, rightScreen}, UIRect{3008, 500, 240, 300}},
        {"no screen", {100, 50, 800, 600}, 300, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(OutlinePanel::frame(c.window, c.height, c.screens), c.frame) << c.name;
}

TEST(OutlinePanel, AnEmptyNoteSaysSoInBothHalves) {
    OutlineOnScreen screen;
    screen.outline.show({}, {}, {100, 50, 800, 600});
    EXPECT_TRUE(screen.outline.panel()->isVisible());
    EXPECT_FALSE(screen.outline.panel()->canBecomeKey());
    EXPECT_EQ(screen.drawn(), (std::vector<std::string>{"目录", "这篇笔记没有标题", "反链（0）", "没有笔记链接到这里"}));
    // The content needs less than the minimum, so the height is 120 and y is 900 - 50 - 120 = 730.
    EXPECT_EQ(screen.outline.panel()->frame(), (UIRect{908, 730, 240, 120}));
}

TEST(OutlinePanel, RowsIndentByLevelAndClicksReportWhatTheyShow) {
    OutlineOnScreen screen;
    std::vector<UTF16Offset> jumps;
    std::vector<std::string> opened;
    screen.outline.onJump = [&](UTF16Offset location) { jumps.push_back(location); };
    screen.outline.onOpen = [&](const std::string& uuid) { opened.push_back(uuid); };
    screen.outline.show({{"计划", 1, 0_u16}, {"本周", 2, 3_u16}, {"细节", 3, 6_u16}},
                        {{NavigatorItem::Folder{{"工作"}}, "工作", "", ""}, {NavigatorItem::Note{"abc-1"}, "周报", "工作", ""}},
                        {100, 50, 800, 600});
    // Each level below the first adds four spaces to the title itself, so a press has to name the
    // row with its indent.
    EXPECT_EQ(screen.drawn(), (std::vector<std::string>{"目录", "计划", "    本周", "        细节", "反链（2）", "↩ 工作",
                                                        "↩ 周报"}));
    auto stack = screen.stack();
    auto rows = View::findAll(stack, ViewNode::Kind::button);
    // Three headings and two backlinks are buttons; the two section titles are not.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]->font->size, 13);
    EXPECT_EQ(rows[2]->font->size, 12);
    for (const auto* row : rows) {
        EXPECT_TRUE(row->acceptsFirstClick) << row->title;
        EXPECT_EQ(row->frame->width, OutlinePanel::rowWidth) << row->title;
    }

    ASSERT_TRUE(View::press(screen.outline.panel()->render(), "        细节"));
    ASSERT_TRUE(View::press(screen.outline.panel()->render(), "↩ 工作"));  // a folder opens nothing
    ASSERT_TRUE(View::press(screen.outline.panel()->render(), "↩ 周报"));
    // Valid heading rows are 0 to 2, so 3 is just past the end; both calls must return without
    // reaching a callback.
    screen.outline.jump(3);  // a row of an earlier, longer outline
    screen.outline.open(-1);
    EXPECT_EQ(jumps, (std::vector<UTF16Offset>{6_u16}));
    EXPECT_EQ(opened, (std::vector<std::string>{"abc-1"}));
}

TEST(OutlinePanel, ALongOutlineIsCutAtTheWindowsHeightWithoutScrolling) {
    OutlineOnScreen screen;
    std::vector<OutlineHeading> many;
    for (int64_t index = 0; index < 100; ++index) many.push_back({"节 " + std::to_string(index), 2, UTF16Offset(index * 10)});
    screen.outline.show(many, {}, {100, 50, 800, 400});
    EXPECT_EQ(screen.outline.panel()->frame().height, 400);
    auto stack = screen.stack();
    // The 12-point margins leave 240 - 24 = 216 by 400 - 24 = 376 for the rows.
    EXPECT_EQ(stack.frame, (UIRect{12, 12, 216, 376}));
    ASSERT_FALSE(stack.children.empty());
    const auto& last = *stack.children.back().frame;
    EXPECT_LE(last.y + last.height, 376);
    EXPECT_EQ(View::find(stack, "反链（0）"), nullptr) << "cut off below the last row that fits";
    EXPECT_EQ(View::findAll(stack, ViewNode::Kind::scroll).size(), 0u);
}
