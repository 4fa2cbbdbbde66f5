/*
 * Shows lists of slash commands in a panel on fixed screens and reads the result back from the
 * panel's render tree and frame. Each test hands show() the items, the selected index, a check
 * that may throw, and a function giving the caret's rectangle. What the check does, and when,
 * decides whether the panel is drawn, left as it was or hidden again.
 */
#include "EditorKit/SlashPanel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UI/SystemColors.h"
#include "Tests/EditorKit/FixedScreens.h"

using namespace velloran;

namespace {

struct DrawnRow {
    std::string title;
    bool highlighted = false;
    std::string foreground;
};

// The rows the panel draws, top to bottom, without its hint line.
std::vector<DrawnRow> drawnRows(const SlashPanel& slash) {
    std::vector<DrawnRow> rows;
    for (const auto& child : slash.panel()->render().children) {
        // The hint is a child beside the rows, so it would count as one more row. The text for an
        // empty list is not filtered out here.
        if (child.title == SlashPanel::hint) continue;
        rows.push_back({child.title, !child.background.empty(), child.foreground});
    }
    return rows;
}

// count may be at most the number of built-ins, since the range ends at begin() + count; the
// largest used here is 17.
std::vector<SlashCommand> firstBuiltins(size_t count) {
    const auto& all = SlashCommand::builtins();
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string rowTitle(const SlashCommand& command) { return command.title + "  ·  " + command.group; }

}  // namespace

TEST(SlashPanel, DrawsEightRowsAroundTheSelectionAndSizesToThem) {
    struct Case {
        const char* name;
        size_t count;
        int64_t selected;
        size_t firstRow;   // item index of the first drawn row
        size_t rowCount;
        // Each drawn row takes 31 and the rest of the panel 40: eight rows give 288, three give
        // 133.
        double height;
    };
    // Selecting index 6 starts the window at 1, which puts the selection in the sixth of eight
    // rows. Index 16 starts it at 17 - 8 = 9, so the last page is still full.
    const Case cases[] = {
        {"17 items, the first selected", 17, 0, 0, 8, 8 * 31 + 40},
        {"17 items, the seventh selected: scrolled by one", 17, 6, 1, 8, 8 * 31 + 40},
        {"17 items, the last selected: the last full page", 17, 16, 9, 8, 8 * 31 + 40},
        {"3 items, the last selected", 3, 2, 0, 3, 133},
    };
    const auto& all = SlashCommand::builtins();
    for (const auto& c : cases) {
        UIApplication ui;
        PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
        SlashPanel slash{placement};
        auto items = firstBuiltins(c.count);
        slash.show(items, c.selected, [] {}, [] { return SessionRect{100, 200, 2, 18}; });
        auto rows = drawnRows(slash);
        // A wrong count ends the test here, because the loop below uses the count to index the
        // built-ins.
        ASSERT_EQ(rows.size(), c.rowCount) << c.name;
        for (size_t row = 0; row < rows.size(); ++row) {
            size_t index = c.firstRow + row;
            // The unavailable "skills" row says so.
            auto expected = rowTitle(all[index]) + (all[index].available ? "" : std::string(SlashPanel::unavailableSuffix));
            EXPECT_EQ(rows[row].title, expected) << c.name << " row " << row;
            EXPECT_EQ(rows[row].highlighted, static_cast<int64_t>(index) == c.selected) << c.name << " row " << row;
        }
        EXPECT_EQ(slash.panel()->frame().height, c.height) << c.name;
        EXPECT_EQ(slash.panel()->frame().width, SlashPanel::width) << c.name;
        EXPECT_TRUE(slash.panel()->isVisible()) << c.name;
        EXPECT_FALSE(slash.panel()->isKey()) << c.name;
    }
}

TEST(SlashPanel, AnEmptyListSaysSoInOneRowWithTheHint) {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
    SlashPanel slash{placement};
    slash.show({}, 0, [] {}, [] { return SessionRect{100, 200, 2, 18}; });
    auto titles = View::titles(slash.panel()->render());
    EXPECT_EQ(titles, (std::vector<std::string>{std::string(SlashPanel::emptyText), std::string(SlashPanel::hint)}));
    // One row of 31 and the remaining 40: the empty list's text takes the height of a command.
    EXPECT_EQ(slash.panel()->frame().height, 71);
}

TEST(SlashPanel, AnUnavailableRowIsGreyUnlessSelected) {
    const auto& all = SlashCommand::builtins();
    std::vector<SlashCommand> items = {all[0], all[15]};  // 标题, then the unavailable skills command
    // Guards the fixed index 15: if the built-ins were reordered, the colour checks below would be
    // about another command.
    ASSERT_FALSE(items[1].available);
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
    SlashPanel slash{placement};
    auto caret = [] { return SessionRect{100, 200, 2, 18}; };

    slash.show(items, 0, [] {}, caret);
    auto rows = drawnRows(slash);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].title, "对当前段落执行 Skill  ·  AI（后续阶段开放）");
    // Row 0 holds the selection here, so row 1 shows its own grey; once row 1 is selected below,
    // the selection's colour replaces it.
    EXPECT_EQ(rows[1].foreground, SystemColors::secondaryLabel);
    EXPECT_EQ(rows[0].foreground, SystemColors::alternateSelectedControlText);

    slash.show(items, 1, [] {}, caret);
    rows = drawnRows(slash);
    EXPECT_EQ(rows[1].foreground, SystemColors::alternateSelectedControlText);
    EXPECT_EQ(rows[0].foreground, SystemColors::label);
}

TEST(SlashPanel, AChangeWhileDrawingHidesItAndOneBeforeLeavesItAsItWas) {
    UIApplication ui;
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
    SlashPanel slash{placement};
    auto caret = [] { return SessionRect{100, 200, 2, 18}; };
    auto items = firstBuiltins(3);
    slash.show(items, 0, [] {}, caret);
    // A copy of the frame for three rows, 133 high. Had the refused one-row list been drawn, the
    // height would be 71.
    auto frame = slash.panel()->frame();

    EXPECT_THROW(slash.show(firstBuiltins(1), 0, [] { throw VelloranError::conflict; }, caret), VelloranError);
    EXPECT_TRUE(slash.panel()->isVisible()) << "the first check failed: nothing drawn";
    EXPECT_EQ(slash.panel()->frame(), frame);

    int checks = 0;
    // Passes the first check and throws at the second, within one show(). The counter is captured
    // by reference, so it keeps counting even if the function object is copied.
    auto typedMeanwhile = [&] {
        if (++checks == 2) throw VelloranError::conflict;
    };
    EXPECT_THROW(slash.show(items, 1, typedMeanwhile, caret), VelloranError);
    EXPECT_FALSE(slash.panel()->isVisible());

    PanelPlacement noScreenPlacement{ui, std::make_shared<FixedScreens>(std::vector<Screen>{})};
    SlashPanel noScreen{noScreenPlacement};
    try {
        noScreen.show(items, 0, [] {}, caret);
        FAIL() << "drawn without a screen";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.description(), "READ_FAILED: 没有可用屏幕。");
    }
}
