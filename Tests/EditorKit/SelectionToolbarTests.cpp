// The selection toolbar's panel: its buttons, where it stands, and the actions its clicks make.
#include "EditorKit/SelectionToolbar.h"

#include <gtest/gtest.h>

#include "Tests/EditorKit/FixedScreens.h"

#include <optional>
#include <string>
#include <vector>

using namespace velloran;

namespace {

// One screen of 1440 × 900 whose visible part leaves out a 25-point menu bar.
struct ToolbarBed {
    // The callback keeps a pointer to this bed, so a bed has to stay where it was built; a copy
    // would still record into the first one's actions.
    ToolbarBed() {
        toolbar.onAction = [this](const ToolbarAction& action) { actions.push_back(action); };
    }
    // The rows of the menu the button pops up.
    std::string menuOf(const std::string& id) {
        // The click builds the menu from the toolbar's state at that moment, so skills set
        // beforehand show up in the rows.
        toolbar.clicked(id);
        return toolbar.openMenu() ? toolbar.openMenu()->dump() : "no menu";
    }
    // Draws the panel anew into the member, which keeps the returned node alive after the call.
    // The next call replaces that tree, so don't hold a reference across two calls. The id must be
    // on the panel, since the lookup is dereferenced unchecked.
    const ViewNode& button(const std::string& id) {
        rendered = toolbar.panel().render();
        return *View::findIdentified(rendered, id);
    }

    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector<Screen>{{{0, 0, 1440, 900}, {0, 0, 1440, 875}}})};
    SelectionToolbar toolbar{placement};
    std::vector<ToolbarAction> actions;
    ViewNode rendered;
};

}  // namespace

TEST(SelectionToolbar, DrawsTheStylesAsTogglesThatActOnTheFirstClick) {
    ToolbarBed bed;
    bed.toolbar.show({100, 400, 80, 18}, {{"bold", true}, {"italic", false}});
    EXPECT_TRUE(bed.toolbar.panel().isVisible());
    EXPECT_FALSE(bed.toolbar.panel().canBecomeKey()) << "Notes keeps the keys and its selection";
    std::vector<std::string> on;
    for (const auto& id : {"bold", "italic", "underline", "strike"})
        if (bed.button(id).isOn) on.push_back(id);
    // Underline and strike were not in the map given to show, so a missing style counts as off.
    EXPECT_EQ(on, std::vector<std::string>{"bold"});

    auto rendered = bed.toolbar.panel().render();
    std::vector<std::string> titles;
    for (const auto* node : View::findAll(rendered, ViewNode::Kind::button)) {
        titles.push_back(node->title);
        EXPECT_TRUE(node->acceptsFirstClick) << node->title;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"B", "I", "U", "S", "标题 ▾", "☐ 清单", "链接", "Skills ▾"}));
    EXPECT_TRUE(bed.button("underline").runs.front().underline);
    EXPECT_TRUE(bed.button("strike").runs.front().strike);
    EXPECT_EQ(bed.button("paragraph").frame->x - bed.button("strike").frame->maxX(), 2 + SelectionToolbar::gap);

    // Bold is already on here, yet its press reports the same inlineStyle action: the toolbar
    // names the style and leaves the direction to its listener.
    ASSERT_TRUE(View::press(rendered, "B"));
    ASSERT_TRUE(View::press(rendered, "☐ 清单"));
    ASSERT_TRUE(View::press(rendered, "链接"));
    EXPECT_EQ(bed.actions, (std::vector<ToolbarAction>{ToolbarAction::inlineStyle("bold"), ToolbarAction::checklist(),
                                                       ToolbarAction::link()}));
}

TEST(SelectionToolbar, StandsAboveTheSelectionInsideTheVisibleFrame) {
    struct Case {
        const char* name;
        SessionRect selection;  // accessibility coordinates: y runs down from the top of the screen
        double x;
        double y;
    };
    ToolbarBed bed;
    // The right-edge case needs the panel's width, which is known only once it has been shown;
    // this first selection is there just to measure it.
    bed.toolbar.show({0, 0, 1, 1}, {});
    double width = bed.toolbar.panel().frame().width;
    // Panel coordinates run up from the bottom. A selection top at 400 is 500 up, plus 6 gives
    // 506. With its top at 10 the toolbar would reach 890 + 6 + 34 = 930, past the visible 875, so
    // it goes under the bottom edge: 900 - 28 - 34 - 6 = 832.
    const std::vector<Case> cases{
        {"6 points above", {100, 400, 80, 18}, 100, 900 - 400 + 6},
        {"near the top: 6 points below", {100, 10, 80, 18}, 100, 900 - 28 - 34 - 6},
        {"near the right edge: shifted left", {1400, 400, 30, 18}, 1440 - width, 506},
    };
    for (const auto& c : cases) {
        bed.toolbar.show(c.selection, {});
        EXPECT_EQ(bed.toolbar.panel().frame(), (UIRect{c.x, c.y, width, SelectionToolbar::height})) << c.name;
    }

    PanelPlacement screenlessPlacement{bed.ui, std::make_shared<FixedScreens>(std::vector<Screen>{})};
    SelectionToolbar screenless{screenlessPlacement};
    screenless.show({100, 400, 80, 18}, {});
    EXPECT_FALSE(screenless.panel().isVisible()) << "no screen, nothing shown";
}

TEST(SelectionToolbar, MenusOfParagraphStylesAndSkillsHandTheirActionsOver) {
    ToolbarBed bed;
    bed.toolbar.show({100, 400, 80, 18}, {});
    EXPECT_EQ(bed.menuOf("skills"), "[ ] 还没有可用的 Skill (disabled)\n");
    EXPECT_FALSE(bed.toolbar.openMenu()->press("还没有可用的 Skill"));

    bed.toolbar.skills = {{"润色", "", "edit"}, {"翻译", "译成英文", "standalone"}};
    EXPECT_EQ(bed.menuOf("skills"), "[ ] 润色\n[ ] 翻译 — 译成英文\n");
    EXPECT_NE(bed.button("skills").menu, nullptr) << "drawn under its button";
    // Picks by row index from zero, so 1 is 翻译.
    ASSERT_TRUE(View::pick(bed.button("skills"), 1));

    EXPECT_EQ(bed.menuOf("paragraph"), "[ ] 标题\n[ ] 小标题\n[ ] 副标题\n[ ] 正文\n");
    ASSERT_TRUE(bed.toolbar.openMenu()->press("小标题"));
    EXPECT_EQ(bed.toolbar.openMenu(), nullptr) << "a choice closes the menu";
    // Just two actions: pressing the disabled placeholder row reported nothing.
    EXPECT_EQ(bed.actions, (std::vector<ToolbarAction>{ToolbarAction::skill("翻译"), ToolbarAction::paragraph("heading")}));
}
