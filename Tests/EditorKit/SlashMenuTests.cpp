// The slash menu of the editor runtime in the session's Notes, driven by the user's hands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EditorLogic/TemplateVariables.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Text/StoredStyle.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/TriggerBed.h"

using namespace velloran;

namespace {

// A running runtime over a note whose last line the user is typing, the caret at its end. It runs as
// for the live tests: their templates folder, which holds none here, and no built-in templates to create.
struct SlashBed : TriggerBed {
    // The faults and the system version go to the base before start(), so the runtime meets them
    // from its first moment.
    explicit SlashBed(std::string body, OperatingSystem::Version system = {26, 0, 0}, NotesFaults faults = {})
        : TriggerBed({.body = ParsedNote{std::move(body), {}}, .faults = faults, .systemVersion = system}, true) {
        start();
    }
    // The key reaches the runtime 20 ms after Notes had it: the tap's verdict first, then the wait.
    void key(uint16_t keyCode) {
        // Settling delivers the key, and the 50 ms that follow outlast the 20 ms after which the
        // runtime hears of it.
        session.hands().key(keyCode);
        session.settle();
        session.advance(0.05);
    }
    // The visible panel and the menu's own state have to agree, so a panel left standing after the
    // menu closed, or the reverse, does not count as shown.
    bool menuShown() {
        return runtime->slashMenu().slashPanel().panel()->isVisible() && runtime->slashMenu().shows();
    }
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        for (const auto& command : runtime->slashMenu().slashItems()) ids.push_back(command.id);
        return ids;
    }
    // Empty when the menu lists nothing. A negative index turns into a huge size_t and so ends up
    // there too.
    std::string selectedID() {
        const auto& items = runtime->slashMenu().slashItems();
        auto selected = static_cast<size_t>(runtime->slashMenu().slashSelected());
        return selected < items.size() ? items[selected].id : "";
    }
};

std::string today(SlashBed& bed, const std::string& format, const char* value) {
    // Takes the time from the session's clock, not the machine's, so the expected text matches
    // what the runtime sees. An unknown value name throws.
    return TemplateVariables::values(bed.session.clock().now(), format, "", TemplateVariables::localTimeZone()).at(value);
}

}  // namespace

TEST(SlashMenu, OpensAtTheSlashNarrowsAsTheUserTypesAndReturnRunsTheFormat) {
    SlashBed bed("Plan\nabc ");
    bed.type("/");
    ASSERT_TRUE(bed.menuShown());
    auto all = bed.listed();
    EXPECT_EQ(all.size(), SlashCommand::builtins().size() - 1) << "every command but the divider on system 26";
    EXPECT_EQ(all.front(), "title");
    // "Plan" and its line break take 5 units and "abc " takes 4, so the slash is unit 9.
    EXPECT_EQ(bed.runtime->slashMenu().slashRange(), (UTF16Range{9_u16, 1_u16}));

    bed.type("bt");
    ASSERT_EQ(bed.selectedID(), "title");
    bed.key(USKeyboard::returnKey);
    // The command does its work after the key is handled; a second of session time lets it finish
    // before its results are read.
    bed.session.advance(1);
    EXPECT_FALSE(bed.menuShown());
    EXPECT_EQ(bed.text(), "Plan\nabc ") << "the query is gone and Return never reached Notes";
    // Unit 5 is the "a" that starts the second line, the line the command was run on.
    EXPECT_EQ(bed.runAt(5).styleType, StoredStyle::title);
    EXPECT_EQ(bed.settings->recentSlashCommands(), (std::vector<std::string>{"title"}));
    EXPECT_EQ(bed.runtime->status(), EditorRuntime::runningStatus);
    EXPECT_FALSE(bed.runtime->insertionBusy());
    EXPECT_FALSE(bed.runtime->isProcessing());

    bed.type(" ");
    bed.session.advance(1);
    EXPECT_EQ(bed.text(), "Plan\nabc  ") << "the next pass takes the command's edit as seen";
}

TEST(SlashMenu, NoMarkdownTriggerFiresInItsQuery) {
    SlashBed bed("Plan\nabc ");
    bed.type("/**b");
    // Makes sure the query is open before the closing asterisks arrive, which would otherwise
    // complete a bold trigger.
    ASSERT_TRUE(bed.menuShown());
    bed.type("**");
    bed.session.advance(1);
    EXPECT_EQ(bed.text(), "Plan\nabc /**b**");
}

TEST(SlashMenu, DateCommandsInsertTheDateInTheUsersFormat) {
    struct Case {
        const char* typed;
        std::string format;
        const char* value;
    };
    // Return runs whatever is selected, so the table also fixes which command each query puts
    // first. "/rq" begins "/rqsj" too, yet the short query gives the date and the longer one the
    // date with the time.
    const Case cases[] = {
        {"/rq", "yyyy-MM-dd", "date"},
        {"/rqsj", "yyyy-MM-dd", "datetime"},
        {"/rqsj", "yyyy年MM月dd日", "datetime"},
        {"/date", "yyyy年MM月dd日", "date"},
    };
    for (const auto& c : cases) {
        SlashBed bed("Plan\n");
        // Set before anything is typed, so the command finds the user's format when it runs.
        bed.settings->setTemplateDateFormat(c.format);
        bed.type(c.typed);
        bed.key(USKeyboard::returnKey);
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), "Plan\n" + today(bed, c.format, c.value)) << c.typed << " " << c.format;
    }
}

TEST(SlashMenu, EscapeKeepsThatQueryClosedUntilItsSlashGoes) {
    SlashBed bed("Plan\n");
    bed.type("/b");
    bed.key(USKeyboard::escape);
    EXPECT_FALSE(bed.menuShown());
    // The query goes from "/b" to "/bt" and back to "/b". Its text changes, but its slash stays,
    // and the dismissal goes with the slash.
    bed.type("t");
    bed.key(USKeyboard::deleteBackward);
    EXPECT_FALSE(bed.menuShown()) << "still the dismissed query";
    // These two remove the "b" and then the slash itself, which ends the dismissal; the next slash
    // starts a new query.
    bed.key(USKeyboard::deleteBackward);
    bed.key(USKeyboard::deleteBackward);
    bed.type("/");
    EXPECT_TRUE(bed.menuShown()) << "typed anew";

    bed.key(USKeyboard::escape);
    ASSERT_FALSE(bed.menuShown());
    // The dismissed slash stays in the note and nothing is typed from here on, so the menu can
    // come back only because the restart dropped the memory of it.
    bed.settings->setEnabled(false);
    bed.runtime->reload();
    bed.start();
    bed.session.advance(0.5);
    EXPECT_TRUE(bed.menuShown()) << "switched off and on, the enhancement forgot what was closed";
}

TEST(SlashMenu, ArrowsWrapAndTheSelectionFollowsItsCommandWhileListed) {
    struct Case {
        const char* name;
        std::vector<uint16_t> arrows;
        const char* typed;  // after the arrows
        std::string selected;
    };
    // The list starts title, heading, subheading and ends with ai. Two presses of Down reach
    // subheading; "h" still lists it, so the selection stays on it although its position may
    // change, while "b" drops it and the selection falls back to title.
    const std::vector<Case> cases = {
        {"up from the first", {USKeyboard::upArrow}, "", "ai"},
        {"down from the last", {USKeyboard::upArrow, USKeyboard::downArrow}, "", "title"},
        {"left and right do nothing", {USKeyboard::downArrow, USKeyboard::leftArrow, USKeyboard::rightArrow}, "", "heading"},
        {"narrowed, still listed", {USKeyboard::downArrow, USKeyboard::downArrow}, "h", "subheading"},
        {"narrowed away: the first", {USKeyboard::downArrow, USKeyboard::downArrow}, "b", "title"},
    };
    for (const auto& c : cases) {
        SlashBed bed("Plan\n");
        bed.type("/");
        for (auto arrow : c.arrows) bed.key(arrow);
        if (*c.typed) bed.type(c.typed);
        EXPECT_EQ(bed.selectedID(), c.selected) << c.name;
        EXPECT_TRUE(bed.menuShown()) << c.name;
        // The caret stands after "Plan", the line break and the slash, which makes 6, plus what
        // was typed: 7 after "h". An arrow that got through to Notes would have moved it.
        EXPECT_EQ(bed.session.observe().selection, (UTF16Range{6_u16 + UTF16Offset(Unicode::utf16Length(c.typed)), 0_u16}))
            << c.name << ": the caret stays at the query";
    }
}

TEST(SlashMenu, ListsByHiddenIDsRecentCommandsAndTheSystemsDivider) {
    struct Case {
        const char* name;
        std::string hidden;
        std::vector<std::string> recent;
        OperatingSystem::Version system;
        std::vector<std::string> first;  // the first ids listed
        std::vector<std::string> absent;
    };
    // With now and title recent, the list goes on with heading: a recent command moves to the
    // front and is not listed a second time in its old place. Hiding wins over being recent.
    const std::vector<Case> cases = {
        {"system 26", "", {}, {26, 0, 0}, {"title"}, {"divider"}},
        {"system 27", "", {}, {27, 0, 0}, {"title"}, {}},
        {"hidden by a full-width comma and a blank", "date， templates", {}, {26, 0, 0}, {"title"}, {"date"}},
        {"recent first", "", {"now", "title"}, {26, 0, 0}, {"now", "title", "heading"}, {}},
        {"a hidden recent one stays hidden", "now", {"now", "title"}, {26, 0, 0}, {"title", "heading"}, {"now"}},
    };
    for (const auto& c : cases) {
        SlashBed bed("Plan\n", c.system);
        // The runtime is already running here, so these settings have to take effect when the
        // slash opens the menu.
        bed.settings->setHiddenCommands(c.hidden);
        bed.settings->setRecentSlashCommands(c.recent);
        bed.type("/");
        auto listed = bed.listed();
        // Must stop the test when the list is too short, because the next line forms an iterator
        // that many places in.
        ASSERT_GE(listed.size(), c.first.size()) << c.name;
        EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(c.first.size())), c.first) << c.name;
        for (const auto& id : c.absent) EXPECT_EQ(std::ranges::count(listed, id), 0) << c.name << ": " << id;
        if (c.system.major >= 27) {
            EXPECT_EQ(std::ranges::count(listed, "divider"), 1) << c.name;
        }
    }
}

TEST(SlashMenu, ReturnUnderAMenuListingNothingIsTheUsersLineBreak) {
    struct Case {
        const char* name;
        std::string body;
        std::function<void(SlashBed&)> reach;
        std::string written;
    };
    // No command matches a path, so the menu is open but empty. In the second case the caret is
    // put at 12: 5 for the first line, 3 for 进入 and its blank, 4 for "/tmp".
    const std::vector<Case> cases = {
        {"a path typed", "Plan\n", [](SlashBed& bed) { bed.type("见 /usr/bin 和 /etc"); }, "Plan\n见 /usr/bin 和 /etc\n第二行"},
        {"the caret put back at the end of such a line", "Plan\n进入 /tmp\n尾",
         [](SlashBed& bed) {
             bed.session.hands().select({12_u16, 0_u16});
             bed.session.advance(0.5);
         },
         "Plan\n进入 /tmp\n第二行\n尾"},
    };
    for (const auto& c : cases) {
        SlashBed bed(c.body);
        c.reach(bed);
        ASSERT_TRUE(bed.menuShown()) << c.name;
        ASSERT_TRUE(bed.listed().empty()) << c.name;
        auto caret = bed.session.observe().selection;
        // Even with nothing to select, the open menu takes the arrow and the caret stays. Return
        // is different: with no command to run it goes on to Notes and closes the menu.
        bed.key(USKeyboard::downArrow);
        EXPECT_EQ(bed.session.observe().selection, caret) << c.name << ": the arrow is still the menu's";
        bed.key(USKeyboard::returnKey);
        EXPECT_FALSE(bed.menuShown()) << c.name;
        bed.type("第二行");
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), c.written) << c.name;
        // The text on screen and the stored note are compared separately, so the line break has to
        // reach the store as well.
        EXPECT_EQ(bed.actions().library().store().editorDocumentState(bed.session.noteUUID()).text(), c.written)
            << c.name << ": as stored";
    }
}

TEST(SlashMenu, AReturnJustAfterACompositionBeganIsTheInputMethods) {
    SlashBed bed("Plan\n");
    bed.type("/bt");
    // The menu still has title selected when Return comes, so the composition is all that keeps
    // the command from running.
    ASSERT_EQ(bed.selectedID(), "title");
    // Both before the runtime reads the body again.
    bed.session.hands().compose("ni");
    bed.session.hands().key(USKeyboard::returnKey);
    bed.session.settle();
    bed.session.advance(1);
    EXPECT_EQ(bed.text(), "Plan\n/btni\n") << "Notes had the Return";
    EXPECT_NE(bed.runAt(5).styleType, StoredStyle::title) << "the menu's command did not run";
    EXPECT_TRUE(bed.settings->recentSlashCommands().empty());
}

TEST(SlashMenu, ReturnOnTheUnavailableSkillsCommandOnlySaysSo) {
    SlashBed bed("Plan\n");
    bed.type("/skill");
    // The query leaves the skills command alone in the list, so Return can run nothing else.
    ASSERT_EQ(bed.listed(), (std::vector<std::string>{"skills"}));
    bed.key(USKeyboard::returnKey);
    bed.session.advance(1);
    EXPECT_EQ(bed.runtime->status(), SlashMenu::laterStatus);
    EXPECT_TRUE(bed.runtime->panels().isVisible()) << "told beside the caret, where the user types";
    EXPECT_EQ(bed.runtime->panels().message(), SlashMenu::laterStatus);
    auto told = bed.runtime->panels().panel().frame();
    auto menu = bed.runtime->slashMenu().slashPanel().panel()->frame();
    // One frame has to end before the other begins, in either order. Only the vertical extent is
    // compared, so standing side by side would not pass.
    EXPECT_TRUE(told.y + told.height <= menu.y || menu.y + menu.height <= told.y) << "the menu does not hide it";
    EXPECT_TRUE(bed.menuShown());
    EXPECT_EQ(bed.text(), "Plan\n/skill");
}

TEST(SlashMenu, AFailureLeavesTheStatusOnceTheUserGoesOnFromItsMessage) {
    struct Case {
        const char* name;
        std::function<void(SlashBed&)> goOn;
    };
    const Case cases[] = {
        {"a key", [](SlashBed& bed) { bed.type("x"); }},
        {"Escape", [](SlashBed& bed) { bed.key(USKeyboard::escape); }},
        {"another selection", [](SlashBed& bed) { bed.session.hands().select({1_u16, 0_u16}); }},
    };
    for (const auto& c : cases) {
        // The refused menu press makes the format command fail, which gives each case the same
        // message to go on from.
        SlashBed bed("Plan\n", {26, 0, 0}, {.refuseMenuPress = true});
        bed.type("/bt");
        bed.key(USKeyboard::returnKey);
        bed.session.advance(1);
        ASSERT_EQ(bed.runtime->status(), "备忘录格式命令没有执行。") << c.name;
        c.goOn(bed);
        // Gives the runtime time to notice what the user did and take back both the message and
        // the status.
        bed.session.advance(1);
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << c.name;
        EXPECT_EQ(bed.runtime->status(), StatusLine::running) << c.name << ": the failure is over for the user";
    }
}

TEST(SlashMenu, AMenuThatCannotBeDrawnClosesAndGivesTheKeysBack) {
    SlashBed bed("Plan\n");
    bed.type("/");
    ASSERT_TRUE(bed.menuShown());
    // From here on the session cannot say where the query stands on the screen. The Down arrow
    // makes the menu draw itself again, and it closes when that fails.
    bed.accessibility->parameterizedAnswers.insert_or_assign("AXBoundsForRange", AXResult<SessionValue>(AXError::failure));
    bed.key(USKeyboard::downArrow);
    EXPECT_FALSE(bed.menuShown());
    bed.key(USKeyboard::returnKey);
    EXPECT_EQ(bed.text(), "Plan\n/\n") << "Return reaches Notes again";
}

TEST(SlashMenu, AFailedCommandSaysWhyAndLeavesTheRecentCommands) {
    {
        SlashBed bed("Plan\n", {26, 0, 0}, {.refuseMenuPress = true});
        // An entry is put in first so that the check below can tell a list left alone from one
        // that was emptied or had title added.
        bed.settings->setRecentSlashCommands({"now"});
        bed.type("/bt");
        bed.key(USKeyboard::returnKey);
        bed.session.advance(1);
        EXPECT_EQ(bed.runtime->status(), "备忘录格式命令没有执行。");
        EXPECT_TRUE(bed.runtime->panels().isVisible()) << "the message beside the caret";
        EXPECT_EQ(bed.settings->recentSlashCommands(), (std::vector<std::string>{"now"}));
        EXPECT_FALSE(bed.runtime->insertionBusy());
        // Typing on after the failed query does not open the menu over why it failed.
        bed.type("x");
        EXPECT_EQ(bed.text(), "Plan\n/btx");
        EXPECT_FALSE(bed.menuShown());
    }
    {
        SlashBed bed("Plan\n");
        bed.type("/rq");
        // Handed straight to the menu, without letting session time pass, so the command has begun
        // but has not written when the undo arrives.
        bed.runtime->slashMenu().route(USKeyboard::returnKey);
        // The user's ⌘Z before the command could write, as the key monitor hands on one that reached Notes.
        auto& keys = bed.runtime->keys();
        // The announcement comes before the key itself, and the order matters: it mimics the key
        // monitor.
        keys.onUndoWillPass();
        keys.onKey(USKeyboard::z, EventFlags::command);
        bed.session.advance(1);
        EXPECT_EQ(bed.runtime->status(), SlashMenu::stoppedWriteStatus);
        // The query is still there, so the stopped command had not even removed its own "/rq".
        EXPECT_EQ(bed.text(), "Plan\n/rq");
        EXPECT_FALSE(bed.runtime->insertionBusy());
        EXPECT_TRUE(bed.settings->recentSlashCommands().empty());
    }
    {
        SlashBed bed("Plan\n");
        bed.type("/rq");
        bed.runtime->slashMenu().route(USKeyboard::returnKey);
        bed.settings->setPaused(true);
        // The pause takes effect at this reload, while the command is still waiting to write.
        bed.runtime->reload();  // the user pauses the editor before the command could write
        bed.session.advance(1);
        // Both the stop and the pause have something to say; the pause came last and its status
        // has to remain, with no message panel either.
        EXPECT_EQ(bed.runtime->status(), EditorRuntime::pausedStatus) << "the stopped command's word is older";
        EXPECT_EQ(bed.text(), "Plan\n/rq");
        EXPECT_FALSE(bed.runtime->panels().isVisible());
    }
}

TEST(SlashMenu, SixCommandsLeaveTheLastFiveRecentMostRecentFirst) {
    SlashBed bed("Plan\n");
    for (const char* typed : {"/rq", "/rqsj", "/bt", "/xbt", "/zw", "/date"}) {
        // The blank sets each slash apart from the text that the command before it may have left.
        bed.type(std::string(" ") + typed);
        bed.key(USKeyboard::returnKey);
        bed.session.advance(1);
    }
    // The date command runs first and last. After five commands the list is body, heading, title,
    // now, date; running date again moves it to the front without a second entry, so five remain.
    EXPECT_EQ(bed.settings->recentSlashCommands(), (std::vector<std::string>{"date", "body", "heading", "title", "now"}));
}
