/*
 * Presses editor commands against a simulated Notes and reads the result back from the note, the
 * cached menu items and the count of menu bar reads. A press takes a snapshot of the body and, for
 * pasting, a clipboard loan; it goes through a menu item where an enabled one is found, and
 * otherwise through the command's key if it has one. A snapshot or a loan that has been overtaken
 * makes the press fail with a conflict.
 */
#include "EditorKit/MenuCatalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "NoteKitCore/Document/VelloranError.h"
#include "Tests/EditorKit/MenuBench.h"
#include "Tests/Support/FailureOf.h"

using namespace velloran;

namespace {

bool isBold(const ParsedRun& run) { return run.fontWeight == 1 || run.fontWeight == 3; }

const std::string pasteNeedsLoan = "INVALID_ARGUMENT: 粘贴命令需要完整保存剪贴板。";
const std::string noCommand = "READ_FAILED: 当前系统没有可用的编辑命令。";

// What another application puts on the general pasteboard.
void copyElsewhere(MenuBench& bench, std::string_view text) {
    // Clearing and writing here happens outside any loan, so a loan made earlier on this
    // pasteboard no longer owns it. The paste test relies on that for its last conflicts.
    auto& boards = *bench.session.desktop().pasteboards;
    boards.clearContents(PasteboardName::general);
    PasteboardItem item;
    item.values.emplace(std::string(PasteboardType::plainText), std::vector<uint8_t>(text.begin(), text.end()));
    boards.writeItems(PasteboardName::general, {item});
}

}  // namespace

TEST(MenuCatalog, PressesTheMenuItemAndWalksTheMenusOncePerNotesProcess) {
    MenuBench bench({.body = {"周报 重点", {}}});
    // The offsets count UTF-16 units: the space is unit 2, so location 3 with length 2 selects the
    // last two characters, and unit 3 tells whether they are bold.
    bench.catalog->press("bold", bench.select({3_u16, 2_u16}));
    EXPECT_TRUE(isBold(bench.runAt(3)));
    EXPECT_EQ(bench.menus->menuBarReads, 1);
    EXPECT_EQ(bench.environment.cachedMenuItems().at("bold").pid, SessionTestbed::notesPID);

    // The selection is unchanged, so the second press takes the bold off again. A new capture is
    // needed because the first press changed the body.
    bench.catalog->press("bold", bench.capture());
    EXPECT_FALSE(isBold(bench.runAt(3)));
    EXPECT_EQ(bench.menus->menuBarReads, 1) << "the cached item";

    // A cached item counts only for the process it was found in. With another pid stored, the
    // press has to walk the menus again, which brings the reads to 2 and puts the current pid
    // back.
    bench.environment.cachedMenuItems().at("bold").pid = 4242;  // found in a Notes that has quit since
    bench.catalog->press("bold", bench.capture());
    EXPECT_TRUE(isBold(bench.runAt(3)));
    EXPECT_EQ(bench.menus->menuBarReads, 2);
    EXPECT_EQ(bench.environment.cachedMenuItems().at("bold").pid, SessionTestbed::notesPID);

    auto stale = bench.select({0_u16, 0_u16});
    // Typing after the capture makes the snapshot stale. The x goes in at 0 and moves the bold
    // characters from unit 3 to unit 4, which is where the next check looks.
    bench.session.hands().type("x");
    EXPECT_EQ(failureOf([&] { bench.catalog->press("italic", stale); }), conflictText());
    EXPECT_EQ(bench.runAt(4).fontWeight, 1) << "not pressed";

    auto faults = bench.session.core().notes().faults();
    faults.refuseMenuPress = true;
    bench.session.core().notes().setFaults(faults);
    // The capture is fresh, so the refused press is the only cause left for a failure and no
    // conflict can hide it.
    EXPECT_EQ(failureOf([&] { bench.catalog->press("bold", bench.capture()); }), "WRITE_FAILED: 备忘录格式命令没有执行。");
    EXPECT_FALSE(bench.environment.cachedMenuItems().contains("bold")) << "a cached item that failed is dropped";
}

TEST(MenuCatalog, TogglesATickWhicheverTitleTheCheckItemShows) {
    // The length of 3 covers both characters and the newline, so the whole paragraph is one
    // unticked item. The first press takes checklistDone from 0 to 1, the second back to 0.
    ParsedRun item{.length = 3, .styleType = StoredStyle::checklist, .checklistDone = 0};
    MenuBench bench({.body = {"买菜\n", {item}}});
    bench.catalog->press("check", bench.select({0_u16, 0_u16}));
    EXPECT_EQ(bench.runAt(0).checklistDone, 1);
    bench.catalog->press("check", bench.capture());
    EXPECT_EQ(bench.runAt(0).checklistDone, 0);
}

TEST(MenuCatalog, SendsTheKeyWhenNoEnabledItemShowsAndFailsWithoutOne) {
    struct Case {
        std::string name;
        MenuLanguage language;
        std::set<std::string, std::less<>> disabled;
        std::string command;
        std::string failure;
        // Whether the command ends up among the cached menu items. A menu press and a key leave
        // the same bold text, so the cache is what tells the two ways apart.
        bool throughMenu;
    };
    // Bold and link succeed without the menu because a key stands in for the item; strike has
    // none, so a disabled or unrecognised title leaves it with nothing to send. An unknown command
    // is refused as an invalid argument, not as a failed read.
    const std::vector<Case> cases{
        {"an English Notes", MenuLanguage::english, {}, "bold", "no failure", true},
        {"a disabled item", MenuLanguage::chinese, {"粗体"}, "bold", "no failure", false},
        {"a disabled item without a key", MenuLanguage::chinese, {"删除线"}, "strike", noCommand, false},
        {"a third language", MenuLanguage::french, {}, "bold", "no failure", false},
        {"a third language, no key", MenuLanguage::french, {}, "strike", noCommand, false},
        {"a third language's Edit menu", MenuLanguage::french, {}, "link", "no failure", false},
        {"an unknown command", MenuLanguage::chinese, {}, "sparkle", "INVALID_ARGUMENT: 未知编辑命令。", false},
    };
    for (const auto& c : cases) {
        // Each case gets its own bench, since an item cached by an earlier case would make the
        // check on the cache meaningless.
        MenuBench bench({.body = {"周报 重点", {}}, .language = c.language});
        bench.menus->disabledTitles = c.disabled;
        EXPECT_EQ(failureOf([&] { bench.catalog->press(c.command, bench.select({3_u16, 2_u16})); }), c.failure) << c.name;
        EXPECT_EQ(bench.environment.cachedMenuItems().contains(c.command), c.throughMenu) << c.name;
        bench.session.settle();  // a key reaches Notes as a later event
        if (c.command == "bold") {
            EXPECT_TRUE(isBold(bench.runAt(3))) << c.name;
        }
    }
    // Without a key, a menu of unknown titles is the failure.
    MenuBench french({.body = {"周报", {}}, .language = MenuLanguage::french});
    // The loan still owns the general pasteboard when the command is pressed, so the failure comes
    // from the menu and not from the clipboard.
    auto loan = french.lend(PasteboardName::general, PasteboardType::plainText, "借来的内容");
    EXPECT_EQ(failureOf([&] { french.catalog->press("native-markdown", french.select({2_u16, 0_u16}), loan.get()); }),
              "READ_FAILED: 无法定位备忘录编辑菜单。");
}

TEST(MenuCatalog, PastesOnlyThroughALoanThatStillOwnsItsPasteboard) {
    MenuBench bench({.body = {"周报", {}}});
    // The user's own text is on the pasteboard first, so a paste that slipped through without a
    // loan would show in the body.
    copyElsewhere(bench, "用户的剪贴板");
    auto snapshot = bench.select({2_u16, 0_u16});
    EXPECT_EQ(failureOf([&] { bench.catalog->press("paste", snapshot); }), pasteNeedsLoan);
    EXPECT_EQ(failureOf([&] { bench.catalog->pressKey("paste", snapshot); }), pasteNeedsLoan) << "never a key";
    EXPECT_EQ(failureOf([&] { bench.catalog->pressKey("paste-match", snapshot); }), pasteNeedsLoan);
    // A key sent by mistake would arrive only as a later event, so the body is compared after the
    // loop has settled.
    bench.session.settle();
    EXPECT_EQ(bench.text(), "周报");

    auto general = bench.lend(PasteboardName::general, PasteboardType::plainText, "借来的内容");
    auto font = bench.lend(PasteboardName::font, PasteboardType::characterStyle, EditorSnapshot::styleRTF(
                                                                                     {{"AXFont", SessionDict{{"AXFontName", "Menlo-Regular"}, {"AXFontSize", 13}}}},
                                                                                     std::nullopt, std::nullopt));
    // A loan counts only for the pasteboard its command reads: paste needs the general one and
    // paste-style the font one. Each is given the other's loan here and fails as if it had none.
    EXPECT_EQ(failureOf([&] { bench.catalog->press("paste", snapshot, font.get()); }), pasteNeedsLoan);
    EXPECT_EQ(failureOf([&] { bench.catalog->press("paste-style", snapshot, general.get()); }), pasteNeedsLoan);
    EXPECT_EQ(bench.text(), "周报");

    // The earlier refusals left the body untouched, so the first snapshot is still current and the
    // text goes in at its caret, unit 2, the end of the body.
    bench.catalog->press("paste", snapshot, general.get());
    EXPECT_EQ(bench.text(), "周报借来的内容");

    // Captured after the paste, so the body matches and the conflicts below can come only from the
    // loan having lost its pasteboard.
    auto pasted = bench.capture();
    copyElsewhere(bench, "用户又拷贝了");
    EXPECT_EQ(failureOf([&] { bench.catalog->press("paste", pasted, general.get()); }), conflictText());
    EXPECT_EQ(failureOf([&] { bench.catalog->press("bold", pasted, general.get()); }), conflictText()) << "any command with a loan";
    EXPECT_EQ(bench.text(), "周报借来的内容");
}
