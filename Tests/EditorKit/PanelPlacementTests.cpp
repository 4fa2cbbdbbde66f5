// Where the editor's floating panels stand: beside the selection or by a rule of their own, never over
// one another's controls nor over the selection.
#include "EditorKit/PanelPlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/AssistantPanel.h"
#include "EditorKit/OutlinePanel.h"
#include "EditorKit/PassivePanel.h"
#include "EditorKit/QuickOpenPanel.h"
#include "EditorKit/SelectionToolbar.h"
#include "EditorKit/SkillResultPanel.h"
#include "EditorKit/SlashPanel.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Tests/EditorKit/FixedScreens.h"

using namespace velloran;

namespace {

std::string frameText(const UIRect& rect) {
    return std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" + std::to_string(rect.height);
}

double overlapArea(const UIRect& a, const UIRect& b) {
    double width = std::min(a.maxX(), b.maxX()) - std::max(a.x, b.x);
    double height = std::min(a.maxY(), b.maxY()) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

bool liesInside(const UIRect& frame, const SessionRect& area) {
    return frame.x >= area.x && frame.maxX() <= area.x + area.width && frame.y >= area.y &&
           frame.maxY() <= area.y + area.height;
}

// The session page's screen, with its menu bar and dock.
const Screen pageScreen{.frame = {0, 0, 1280, 800}, .visibleFrame = {0, 40, 1280, 735}};
// The note on the page (accessibility coordinates): the scroll area that shows it and its title's text.
const NoteArea pageNote{.frame = {380, 112, 700, 628}, .title = SessionRect{400, 120, 120, 26}};

// A rectangle in accessibility coordinates on the page's screen, in window coordinates.
UIRect onPage(const SessionRect& rect) { return {rect.x, pageScreen.frame.height - rect.y - rect.height, rect.width, rect.height}; }

// The editor's panels and where each stands: beside the selection with its size, gap and side, or at
// the frame its own rule gives it on the page's screen beside a Notes window at (100, 60, 1000, 700).
enum class PanelKind { toolbar, progress, result, message, slashMenu, assistant, outline, quickOpen };
constexpr std::array<PanelKind, 8> panelKinds{PanelKind::toolbar,   PanelKind::progress,  PanelKind::result,
                                             PanelKind::message,   PanelKind::slashMenu, PanelKind::assistant,
                                             PanelKind::outline,   PanelKind::quickOpen};

const char* panelName(PanelKind kind) {
    switch (kind) {
        case PanelKind::toolbar: return "toolbar";
        case PanelKind::progress: return "skill progress";
        case PanelKind::result: return "skill result";
        case PanelKind::message: return "message";
        case PanelKind::slashMenu: return "slash menu";
        case PanelKind::assistant: return "assistant";
        case PanelKind::outline: return "outline";
        case PanelKind::quickOpen: return "quick open";
    }
    return "";
}

bool standsBesideSelection(PanelKind kind) {
    return kind != PanelKind::assistant && kind != PanelKind::outline && kind != PanelKind::quickOpen;
}

// What the panel shown now hides as it shows, and which two never show at once: the toolbar waits while
// quick open has the keys and needs a selection the slash menu's caret is not; a skill shows its progress
// or its result in one panel.
bool canShowAfter(PanelKind first, PanelKind second) {
    auto hides = [](PanelKind shown, PanelKind other) {
        switch (shown) {
            case PanelKind::quickOpen:
                return other == PanelKind::message || other == PanelKind::slashMenu || other == PanelKind::toolbar;
            case PanelKind::outline: return other == PanelKind::message;
            case PanelKind::assistant: return other != PanelKind::progress && other != PanelKind::result;
            default: return false;
        }
    };
    auto apart = [&](PanelKind a, PanelKind b) {
        return (a == PanelKind::toolbar && (b == PanelKind::slashMenu || b == PanelKind::quickOpen)) ||
               (a == PanelKind::progress && b == PanelKind::result);
    };
    return first != second && !hides(second, first) && !apart(first, second) && !apart(second, first);
}

// Where the note has no room for a panel beside the selection clear of the other, it stands inside the
// note all the same, covering as little of the other as it can: with a result or a message under a
// selection in the middle, the slash menu is too tall for what is left above the caret or below them;
// with the slash menu above a selection at the bottom, the result is too tall for what is left under the
// title; and the assistant over the text area's right part, or quick open in its middle, leaves a part
// narrower than any panel beside the selection.
bool roomInTheNote(PanelKind first, PanelKind second, std::string_view selection) {
    bool underTheMiddle = selection == "the middle" && second == PanelKind::slashMenu &&
                          (first == PanelKind::result || first == PanelKind::message);
    bool overTheBottom = selection == "the bottom" && first == PanelKind::slashMenu && second == PanelKind::result;
    auto overTheText = [](PanelKind kind) { return kind == PanelKind::assistant || kind == PanelKind::quickOpen; };
    return !underTheMiddle && !overTheBottom && !overTheText(first) && !overTheText(second);
}

// The page's screen has no room for a skill's result beside the selection and quick open mid-screen at
// once: the launcher, which has the keys and goes at the first click outside it, covers the least of the
// result it can.
bool roomForBoth(PanelKind first, PanelKind second) {
    auto launcherAndResult = [](PanelKind a, PanelKind b) { return a == PanelKind::quickOpen && b == PanelKind::result; };
    return !launcherAndResult(first, second) && !launcherAndResult(second, first);
}

// A selection's place in the body (accessibility coordinates), and the side the toolbar and the
// progress take there.
struct SelectedText {
    const char* name;
    SessionRect rect;
    PanelPlacement::Side toolbarSide;
};

void placePanel(PanelPlacement& placement, UIPanel& panel, PanelKind kind, const SelectedText& selection) {
    auto side = selection.toolbarSide;
    switch (kind) {
        case PanelKind::toolbar:
            placement.placeBeside(panel, {selection.rect, {330, SelectionToolbar::height}, SelectionToolbar::gap, side});
            break;
        case PanelKind::progress:
            placement.placeBeside(panel, {selection.rect, {300, SkillResultPanel::progressHeight}, SkillResultPanel::gap, side});
            break;
        case PanelKind::result:
            placement.placeBeside(panel, {selection.rect, {SkillResultPanel::width, SkillResultPanel::height}, SkillResultPanel::gap});
            break;
        case PanelKind::message: placement.placeBeside(panel, {selection.rect, {360, 43}, 4}); break;
        case PanelKind::slashMenu: {
            SessionRect caret{selection.rect.x + selection.rect.width, selection.rect.y, 1, selection.rect.height};
            placement.placeBeside(panel, {caret, {SlashPanel::width, 288}, 4});
            break;
        }
        case PanelKind::assistant: placement.placeApart(panel, {688, 40, AssistantPanel::width, 700}); break;
        case PanelKind::outline: placement.placeApart(panel, {848, 444, OutlinePanel::width, 296}); break;
        case PanelKind::quickOpen:
            placement.placeApart(panel, {330, 262.7, QuickOpenPanel::width, QuickOpenPanel::height});
            break;
    }
    panel.orderFront();
}

}  // namespace

TEST(PanelPlacement, BesideTheSelectionOnTheScreenThatShowsIt) {
    const Screen& laptop = laptopScreen;
    constexpr SessionSize panel{300, 70};
    const Screen leftOfLaptop{.frame = {-1920, 0, 1920, 1080}, .visibleFrame = {-1920, 0, 1920, 1055}};
    const Screen lowStrip{.frame = {0, 0, 800, 120}, .visibleFrame = {0, 40, 800, 50}};
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        SessionRect selection;  // accessibility coordinates
        UIRect panel;           // window coordinates
    };
    const Case cases[] = {
        {"4 points below the selection", {laptop}, {100, 200, 50, 18}, {100, 608, 300, 70}},
        {"near the bottom: 4 points above it", {laptop}, {100, 800, 50, 18}, {100, 104, 300, 70}},
        {"near the right edge: flush with the visible frame", {laptop}, {1400, 200, 10, 18}, {1140, 608, 300, 70}},
        {"on a second screen left of the first", {laptop, leftOfLaptop}, {-1500, 300, 40, 18}, {-1500, 508, 300, 70}},
        {"a visible frame lower than the panel", {lowStrip}, {10, 20, 30, 18}, {10, 40, 300, 50}},
        {"off every screen: on the first", {laptop}, {5000, 200, 10, 18}, {1140, 608, 300, 70}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameText(PanelPlacement::besideSelection({c.selection, panel}, c.screens)), frameText(c.panel)) << c.name;

    try {
        PanelPlacement::besideSelection({{0, 0, 1, 1}, panel}, {});
        FAIL() << "placed without a screen";
    } catch (const VelloranError& error) {
        EXPECT_EQ(error.code, "READ_FAILED");
        EXPECT_EQ(error.message, "没有可用屏幕。");
    }
}

// Every two panels that can show together, in the order they can come, wherever the selection is: the
// later stands clear of the earlier, or moves it clear, and neither covers the selection. With the note
// known, none covers its title (quick open, mid-screen with the keys, aside), and a panel beside the
// selection keeps to its text area whatever else is open, covering as little of another as it can where
// the area has no room clear of it.
TEST(PanelPlacement, NoTwoPanelsThatShowTogetherCoverEachOtherOrTheSelection) {
    const SelectedText selections[] = {
        {"the title", {400, 120, 80, 22}, PanelPlacement::Side::above},
        {"the line under the title", {400, 146, 120, 22}, PanelPlacement::Side::below},
        {"the middle", {520, 400, 140, 22}, PanelPlacement::Side::above},
        {"the bottom", {440, 690, 200, 22}, PanelPlacement::Side::above},
        {"the right edge, under the assistant", {900, 420, 120, 22}, PanelPlacement::Side::above},
    };
    for (bool noteKnown : {false, true}) {
        for (const auto& selection : selections) {
            UIRect selected = onPage(selection.rect);
            for (PanelKind first : panelKinds) {
                for (PanelKind second : panelKinds) {
                    if (!canShowAfter(first, second)) continue;
                    SCOPED_TRACE(std::string(noteKnown ? "at the note, " : "") + selection.name + ": " + panelName(first) +
                                 ", then " + panelName(second));
                    UIApplication ui;
                    PanelPlacement placement(ui, std::make_shared<FixedScreens>(std::vector{pageScreen}));
                    if (noteKnown) placement.noteArea = [] { return pageNote; };
                    auto a = std::make_shared<PassivePanel>(UIRect{}, PassivePanel::floatingStyle);
                    auto b = std::make_shared<PassivePanel>(UIRect{}, PassivePanel::floatingStyle);
                    placement.add(a);
                    placement.add(b);
                    placePanel(placement, *a, first, selection);
                    placePanel(placement, *b, second, selection);

                    bool room = roomForBoth(first, second) && (!noteKnown || roomInTheNote(first, second, selection.name));
                    if (room) {
                        EXPECT_FALSE(PanelPlacement::overlap(a->frame(), b->frame()))
                            << frameText(a->frame()) << " and " << frameText(b->frame());
                    } else if (noteKnown) {
                        // Level with where it stands, no place in the note covers less of the other.
                        auto [beside, other] = standsBesideSelection(second) ? std::pair{b, a} : std::pair{a, b};
                        auto frame = beside->frame();
                        auto text = onPage(pageNote.frame);
                        auto covered = [&](double x) {
                            return overlapArea({x, frame.y, frame.width, frame.height}, other->frame());
                        };
                        EXPECT_LE(covered(frame.x), std::min(covered(text.x), covered(text.x + text.width - frame.width)) + 0.5)
                            << frameText(frame) << " over " << frameText(other->frame());
                    }
                    for (auto [kind, panel] : {std::pair{first, a}, std::pair{second, b}}) {
                        UIRect frame = panel->frame();
                        if (noteKnown && kind != PanelKind::quickOpen) {
                            EXPECT_FALSE(PanelPlacement::overlap(frame, onPage(*pageNote.title)))
                                << panelName(kind) << " over the title: " << frameText(frame);
                        }
                        if (!standsBesideSelection(kind)) continue;
                        EXPECT_FALSE(PanelPlacement::overlap(frame, selected))
                            << panelName(kind) << " over the selection: " << frameText(frame);
                        EXPECT_TRUE(liesInside(frame, pageScreen.visibleFrame))
                            << panelName(kind) << " off the screen: " << frameText(frame);
                        auto text = onPage(pageNote.frame);
                        if (noteKnown) {
                            EXPECT_TRUE(liesInside(frame, {text.x, text.y, text.width, text.height}))
                                << panelName(kind) << " outside the note: " << frameText(frame);
                        }
                    }
                }
            }
        }
    }
}

// The message beside the caret while the user types on a line between others: level with the line,
// after its text and the room to type on, where it covers no line's text; with text everywhere beside
// the caret, in line below it, never over the line typed on. Kept off the title and inside the note.
TEST(PanelPlacement, AMessageStandsBesideTheLineTheUserTypesOn) {
    const std::vector<Screen> screens{pageScreen};
    const SessionRect caret{420, 300, 1, 18};
    const SessionSize message{300, 43};
    std::vector<SessionRect> lines{{400, 264, 200, 18}, {400, 282, 200, 18}, {400, 318, 240, 18}, {400, 336, 240, 18}};
    // The caret's own line with room to type on.
    std::vector<SessionRect> text = lines;
    text.push_back({400, 300, 20 + 120, 18});
    PanelPlacement::Beside beside{caret, message, 4, PanelPlacement::Side::below, text};
    auto frame = PanelPlacement::besideSelection(beside, screens, {}, pageNote);
    // Its bottom on the caret's line, lines as long as 200 points in its height: it begins after them.
    EXPECT_EQ(frameText(frame), frameText({604, 800 - 318, 300, 43}));
    for (const auto& line : text) EXPECT_FALSE(PanelPlacement::overlap(frame, onPage(line))) << frameText(onPage(line));

    // Lines across the whole text area: no place leaves them readable, and the message takes the first
    // place that is clear of the rest, below the caret.
    std::vector<SessionRect> full{{400, 264, 640, 18}, {400, 282, 640, 18}, {400, 300, 640, 18}, {400, 318, 640, 18},
                                  {400, 336, 640, 18}};
    beside.text = full;
    EXPECT_EQ(frameText(PanelPlacement::besideSelection(beside, screens, {}, pageNote)),
              frameText({420, 800 - 318 - 4 - 43, 300, 43}));
}

// A panel placed by its own rule that moves beside another keeps off the note's title: the outline,
// beside the assistant, stands under it.
TEST(PanelPlacement, APanelMovedBesideAnotherStandsUnderTheTitle) {
    const std::vector<Screen> screens{pageScreen};
    UIRect assistant{688, 40, AssistantPanel::width, 700};
    UIRect outline{848, 444, OutlinePanel::width, 296};
    auto moved = PanelPlacement::apart(outline, screens, {assistant}, pageNote);
    auto title = onPage(*pageNote.title);
    EXPECT_EQ(frameText(moved), frameText({688 - 8 - OutlinePanel::width, title.y - 8 - 296, OutlinePanel::width, 296}));
    EXPECT_EQ(frameText(PanelPlacement::apart(outline, screens, {assistant})), frameText({440, 444, OutlinePanel::width, 296}))
        << "without the note, level with it";
}

// Stacked beside the selection, each panel stands nearest it on the side it prefers.
TEST(PanelPlacement, ALaterPanelStandsBeyondTheOneBesideTheSelection) {
    const std::vector<Screen> screens{pageScreen};
    const SessionRect middle{400, 400, 100, 22};
    // Window coordinates: the selection runs from 378 to 400.
    auto toolbar = PanelPlacement::besideSelection({middle, {330, 34}, 6, PanelPlacement::Side::above}, screens);
    EXPECT_EQ(frameText(toolbar), frameText({400, 406, 330, 34}));
    auto result = PanelPlacement::besideSelection({middle, {440, 260}, 8}, screens, {toolbar});
    EXPECT_EQ(frameText(result), frameText({400, 110, 440, 260})) << "below: its side has room";
    auto above = PanelPlacement::besideSelection({middle, {440, 260}, 8, PanelPlacement::Side::above}, screens, {toolbar});
    EXPECT_EQ(frameText(above), frameText({400, 448, 440, 260})) << "above the toolbar, 8 points from it";

    // The title, a skill's progress above it and no room beyond: the toolbar stands under the title, in
    // line with it, rather than beside the progress.
    const SessionRect title{400, 122, 80, 30};
    auto progress = PanelPlacement::besideSelection({title, {300, 50}, 8, PanelPlacement::Side::above}, screens);
    EXPECT_EQ(frameText(progress), frameText({400, 686, 300, 50}));
    auto back = PanelPlacement::besideSelection({title, {330, 34}, 6, PanelPlacement::Side::above}, screens, {progress});
    EXPECT_EQ(frameText(back), frameText({400, 608, 330, 34}));
}
