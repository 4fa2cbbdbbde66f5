// When the selection toolbar shows and what its clicks do, on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EditorKit/NoteArea.h"
#include "EditorKit/PanelPlacement.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/AssistantBed.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/FailureOf.h"

using namespace velloran;

namespace {

// "Plan\nhalf bold" with "ha" bold; the runtime stopped unless a test starts it, so that only the
// test's own calls reach the toolbar.
struct ToolbarRuntimeBed : TriggerBed {
    // The run lengths count UTF-16 units and add up to the body's 14: five for "Plan" and its
    // newline, two bold ones at offsets 5 and 6, seven plain ones for "lf bold". A test that
    // passes another body has to pass runs that fit it.
    explicit ToolbarRuntimeBed(ParsedNote note = {"Plan\nhalf bold", {{.length = 5}, {.length = 2, .fontWeight = 1}, {.length = 7}}},
                               std::vector<ParsedNote> otherNotes = {})
        : TriggerBed({.body = std::move(note), .otherNotes = std::move(otherNotes)}) {}

    // Moves the selection as the user would, lets the session settle and only then captures, so
    // the snapshot belongs to the new selection. Tests hand it to updateToolbar or showToolbar
    // while the runtime is stopped; once the runtime is started it finds the selection by itself.
    EditorSnapshot selecting(UTF16Range range) {
        session.hands().select(range);
        session.settle();
        return capture();
    }
    bool shown() { return runtime->toolbarRuntime().toolbar().panel().isVisible(); }
    bool buttonOn(const std::string& id) { return runtime->toolbarRuntime().toolbar().buttons().at(id).isOn; }
    // Renders the panel afresh and presses the button with this title, without asking whether the
    // panel is visible, so a test can also click a hidden toolbar. The assertion ends this helper
    // and not the calling test, which goes on after a failed press.
    void click(const std::string& title) {
        auto content = runtime->toolbarRuntime().toolbar().panel().render();
        ASSERT_TRUE(View::press(content, title)) << title;
    }
};

// A model that answers every skill with the selected text, or with `answer` when it is given.
class EchoSkills : public SelectionSkillProvider {
public:
    // Empty means that run() gives the selection back unchanged.
    std::string answer;
    std::vector<SelectionSkill> skills() override { return {{"润色", "", "edit"}}; }
    // Ignores the skill's name and the cancel callback and answers in the call itself. The kind
    // "edit" is the one skills() declares for its entry.
    SelectionSkillResult run(const std::string&, const std::string& selection, const std::string&,
                             const std::function<bool()>&) override {
        return {answer.empty() ? selection : answer, "edit"};
    }
};

}  // namespace

// The runtime runs here, so the toolbar follows the selections made in Notes without a direct
// call. The advances stay 0.05 s off the 0.3 s limit on either side, which leaves room for the
// runtime to notice a change.
TEST(ToolbarRuntime, ShowsOnceTheSelectionHeldStillForThreeTenths) {
    ToolbarRuntimeBed bed;
    bed.start();
    bed.selecting({5_u16, 6_u16});
    bed.session.advance(0.1);
    bed.selecting({5_u16, 4_u16});  // "half"
    // By now 0.35 s have passed since the first selection but 0.25 s since the second. A wait that
    // had not begun again would show the toolbar here.
    bed.session.advance(0.25);
    EXPECT_FALSE(bed.shown()) << "the wait began again with the new selection";
    bed.session.advance(0.1);
    ASSERT_TRUE(bed.shown());
    EXPECT_EQ(bed.runtime->toolbarRuntime().toolbarShown()->selection, (UTF16Range{5_u16, 4_u16}));
    // The bold run covers "ha" and leaves "lf" plain, so the button is off for a mixed selection
    // and a click on it makes everything bold.
    EXPECT_FALSE(bed.buttonOn("bold")) << "half bold is not bold";

    bed.key(USKeyboard::escape);
    bed.session.advance(0.05);  // the key reaches the runtime 20 ms after Notes
    EXPECT_FALSE(bed.shown());
    // More than three full waits with the selection untouched: hiding on Escape has to outlast the
    // later passes over the same selection, not just the wait in progress.
    bed.session.advance(1);
    EXPECT_FALSE(bed.shown()) << "Escape keeps it away from the selection it stood at";
    bed.selecting({5_u16, 2_u16});
    bed.session.advance(0.35);
    EXPECT_TRUE(bed.shown()) << "another selection has its toolbar";
    // A selection of length zero is a caret. It hides the toolbar that stands at "ha" and starts
    // no new wait, however long it stays.
    bed.session.hands().select({9_u16, 0_u16});
    bed.session.advance(1);
    EXPECT_FALSE(bed.shown()) << "nothing selected";
}

TEST(ToolbarRuntime, StaysAwayWhileTheAssistantHasTheKeys) {
    ToolbarRuntimeBed bed;
    bed.runtime->assistant().assistantBackend = std::make_shared<ScriptedAssistant>();
    bed.start();
    bed.selecting({5_u16, 4_u16});
    bed.session.advance(0.5);
    ASSERT_TRUE(bed.shown());

    // The editor's passes, every 0.2 s, still read the selection in Notes.
    auto passes = [&bed](int count) {
        // Five passes make one second, more than three times the 0.3 s wait, so a toolbar that is
        // still hidden after them is being kept away and is not merely late.
        for (int pass = 0; pass < count; ++pass) bed.session.advance(0.2);
    };
    bed.runtime->assistant().open();
    passes(5);
    EXPECT_FALSE(bed.shown()) << "the user works in the assistant";

    // Nothing is selected anew after the close. The selection from before the assistant opened has
    // to be enough to bring the toolbar back, unlike after Escape, which holds for as long as the
    // selection stays.
    bed.runtime->assistant().close();
    passes(5);
    EXPECT_TRUE(bed.shown()) << "back in the note, the selection has its toolbar again";
}

// The runtime is not started, so each updateToolbar call stands for one pass and the test decides
// when a pass happens and what snapshot it carries.
TEST(ToolbarRuntime, RepeatedUpdatesKeepTheWaitAndAChangedSelectionShowsNothing) {
    ToolbarRuntimeBed bed;
    auto half = bed.selecting({5_u16, 4_u16});
    bed.runtime->toolbarRuntime().updateToolbar(half);
    bed.session.settle();  // the wait begins
    bed.session.advance(0.2);
    // The second update comes 0.2 s into the wait. Were it to start the wait again, only 0.1 s of
    // 0.3 s would have passed at the check below, and the toolbar would still be hidden.
    bed.runtime->toolbarRuntime().updateToolbar(half);
    bed.session.advance(0.1);
    EXPECT_TRUE(bed.shown()) << "0.3 s after the first update";

    bed.runtime->toolbarRuntime().updateToolbar(bed.selecting({5_u16, 2_u16}));
    EXPECT_FALSE(bed.shown()) << "hidden at once for another selection";
    // The selection moves to offset 6 without an update, so the pending wait still belongs to the
    // range at offset 5. When it ends, the capture taken then differs from the snapshot it was
    // started with, and nothing is shown.
    bed.selecting({6_u16, 2_u16});
    bed.session.advance(0.5);
    EXPECT_FALSE(bed.shown()) << "the fresh capture shows another selection";

    // The switch is read from the settings while the runtime exists; no restart is needed for it
    // to hold for the next update.
    bed.settings->setFeatures({{"toolbar", false}});
    auto again = bed.selecting({5_u16, 4_u16});
    bed.runtime->toolbarRuntime().updateToolbar(again);
    bed.session.advance(0.5);
    EXPECT_FALSE(bed.shown()) << "switched off";
}

// Two waits overlap here: the second update replaces the first before the first has had a chance
// to run. The one replaced must clean up only what is its own when it wakes.
TEST(ToolbarRuntime, AReplacedShowOfAnotherNoteLeavesTheWaitingOneInHand) {
    ToolbarRuntimeBed bed;
    auto real = bed.selecting({5_u16, 4_u16});
    auto elsewhere = real;
    // Only the note's identifier differs, the range stays the same. Comparing ranges alone would
    // take both snapshots for one selection and keep the first wait.
    elsewhere.uuid = "00000000-0000-0000-0000-0000000000AB";
    bed.runtime->toolbarRuntime().updateToolbar(elsewhere);
    bed.runtime->toolbarRuntime().updateToolbar(real);  // the same range in the note Notes shows
    bed.session.settle();              // the replaced show wakes and cleans up after itself; the wait begins
    bed.session.advance(0.1);
    // Had the replaced show's cleanup dropped the record of the newer one, this pass would find
    // nothing waiting and start a second wait. The hide below could then stop one of the two, and
    // the other would still bring up the toolbar.
    bed.runtime->toolbarRuntime().updateToolbar(real);  // a later pass over the same selection
    bed.session.settle();
    bed.runtime->toolbarRuntime().hideToolbar();        // Escape
    bed.session.advance(0.5);
    EXPECT_FALSE(bed.shown()) << "no show of the hidden toolbar is left waiting";

    // A direct hideToolbar does not bar the selection: the same snapshot gets its toolbar after a
    // full new wait. The Escape key in the first test goes further and keeps the toolbar away.
    bed.runtime->toolbarRuntime().updateToolbar(real);
    bed.session.settle();
    bed.session.advance(0.3);
    EXPECT_TRUE(bed.shown());
}

TEST(ToolbarRuntime, ClickingBMakesAllOfTheSelectionBold) {
    ToolbarRuntimeBed bed;
    // showToolbar puts the toolbar up at once, without the 0.3 s wait, so the click can follow
    // directly.
    bed.runtime->toolbarRuntime().showToolbar(bed.selecting({5_u16, 4_u16}));
    bed.click("B");
    EXPECT_FALSE(bed.shown()) << "a click hides the toolbar";
    EXPECT_TRUE(bed.runtime->insertionBusy());
    bed.click("B");  // on the hidden panel, while the first write runs: ignored
    // Three virtual seconds for the write to finish; the two checks after it make sure that it did
    // before the text is read.
    for (int step = 0; step < 300; ++step) bed.session.advance(0.01);
    EXPECT_FALSE(bed.runtime->insertionBusy());
    EXPECT_FALSE(bed.runtime->isProcessing());
    // Offsets 5 to 8 are "half", of which 5 and 6 were bold beforehand; they must stay so while 7
    // and 8 join them. Offset 10 is the "b" of the word after the selection and shows that the
    // command did not spread.
    for (int64_t at = 5; at < 9; ++at) EXPECT_TRUE(hasBoldWeight(bed.runAt(at))) << at;
    EXPECT_FALSE(hasBoldWeight(bed.runAt(10)));
    EXPECT_EQ(bed.runtime->status(), EditorRuntime::runningStatus);
    // One backup for one write: the second click, made while the first was running, started
    // nothing of its own.
    EXPECT_EQ(bed.backupCount(), 1u);
}

// Checks the commands as well as the final style, since two presses too many would leave the same
// style behind. A case has one menu command unless the note's own toggle goes the wrong way first.
TEST(ToolbarRuntime, ClickingIChangesTheSelectionOnceAndTheButtonShowsWhatItHas) {
    struct Case {
        const char* name;
        std::string text;  // after "Plan\n", all of it selected
        std::vector<ParsedRun> runs;
        std::vector<std::string> commands;  // what reached Notes
        std::string italic;                 // each character afterwards
    };
    // A wholly italic selection loses its italic and any other gains it over its full length. In
    // the last case "ab" is italic and " cd" is not: the menu command leaves "-----", and the
    // shortcut then makes it "+++++".
    const std::vector<Case> cases{
        {"Chinese", "你好", {{.length = 2}}, {"斜体"}, "++"},
        {"Chinese, italic", "你好", {{.length = 2, .fontWeight = 2}}, {"斜体"}, "--"},
        {"Latin", "ab", {{.length = 2}}, {"斜体"}, "++"},
        {"mixed", "ab 你好", {{.length = 5}}, {"斜体"}, "+++++"},
        {"with a link", "ab 链接", {{.length = 3}, {.length = 2, .link = "https://example.org"}}, {"斜体"}, "+++++"},
        {"partly italic", "ab 你好", {{.length = 3}, {.length = 2, .fontWeight = 2}}, {"斜体"}, "+++++"},
        // Notes takes the italic off all of it by its first character; the second press puts it on.
        {"partly italic from the first character", "ab cd", {{.length = 2, .fontWeight = 2}, {.length = 3}}, {"斜体", "⌘I"},
         "+++++"},
    };
    // The code that the posted-key hook below compares with; the lookup must know the letter, as
    // its result is dereferenced unchecked.
    const uint16_t keyI = USKeyboard::keyFor(u'i')->keyCode;
    for (const auto& c : cases) {
        auto runs = c.runs;
        // The cases describe the runs of their own text only. This puts the five plain units of
        // "Plan" and its newline in front, so that the runs cover the whole body.
        runs.insert(runs.begin(), ParsedRun{.length = 5});
        ToolbarRuntimeBed bed(ParsedNote{"Plan\n" + c.text, runs});
        bed.start();
        // Counted in UTF-16 units and not in bytes, because selections and runs use those: "ab 你好"
        // has 5 units but 9 bytes in UTF-8.
        auto length = static_cast<int64_t>(Unicode::utf16Length(c.text));
        bed.selecting({5_u16, UTF16Offset(length)});
        bed.session.advance(0.5);
        ASSERT_TRUE(bed.shown()) << c.name;
        std::vector<std::string> commands;
        // Set after the toolbar has appeared, so the list holds what the click causes and nothing
        // from the setup. An action on an element without a readable title is left out.
        bed.accessibility->afterAction = [&](const AXElement& element, std::string_view) {
            auto title = bed.session.desktop().accessibility->attribute(element, "AXTitle");
            if (title.ok() && title.value().text()) commands.push_back(*title.value().text());
        };
        // Counts the key going down and skips its release, otherwise one press would be listed
        // twice. The flags must equal Command alone, so a shortcut with a further modifier does
        // not count.
        bed.posting->afterKey = [&](const PostedKey& key) {
            if (key.down && key.keyCode == keyI && key.flags == EventFlags::command) commands.push_back("⌘I");
        };
        bed.click("I");
        for (int step = 0; step < 300; ++step) bed.session.advance(0.01);
        EXPECT_EQ(commands, c.commands) << c.name;
        std::string italic;
        // Italic is the bit with value 2 in fontWeight, so the mask finds it beside bold as well.
        // A run without a weight reads as 0 and gives '-'.
        for (int64_t at = 5; at < 5 + length; ++at) italic += bed.runAt(at).fontWeight.value_or(0) & 2 ? '+' : '-';
        EXPECT_EQ(italic, c.italic) << c.name;
        EXPECT_EQ(bed.runtime->status(), EditorRuntime::runningStatus) << c.name;
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << c.name << ": no message";
        // The write is over, and 0.5 s is longer than the wait for a selection that holds still,
        // so the toolbar has to be back without a new selection.
        bed.session.advance(0.5);
        ASSERT_TRUE(bed.shown()) << c.name << ": back over the selection";
        // The button is on when no character lacks italic: "+++++" expects it on, "--" expects it
        // off.
        EXPECT_EQ(bed.buttonOn("italic"), c.italic.find('-') == std::string::npos) << c.name;
    }
}

TEST(ToolbarRuntime, AClickAfterTheNoteChangedFailsWithTheConflictBesideTheSelection) {
    ToolbarRuntimeBed bed;
    bed.runtime->toolbarRuntime().showToolbar(bed.selecting({5_u16, 4_u16}));
    // Typing replaces the selected "half" with "x". The next line selects the same range again,
    // which now holds "x bo", so the range agrees with the toolbar's snapshot and only the text
    // tells that the note has changed.
    bed.session.hands().type("x");
    bed.selecting({5_u16, 4_u16});
    bed.click("B");
    for (int step = 0; step < 100; ++step) bed.session.advance(0.01);
    EXPECT_EQ(bed.text(), "Plan\nx bold");
    EXPECT_EQ(bed.runtime->status(), VelloranError::conflict.message);
    EXPECT_TRUE(bed.runtime->panels().isVisible());
    EXPECT_FALSE(bed.runtime->insertionBusy());
    // The conflict is found before the backup is made, so a refused click leaves no backup behind.
    EXPECT_EQ(bed.backupCount(), 0u);
}

TEST(ToolbarRuntime, AFailureMessageStaysUntilTheUserMovesOn) {
    struct Case {
        const char* name;
        std::function<void(ToolbarRuntimeBed&)> moveOn;
    };
    // Each entry is one way to leave the selection at which the message stands. The last one stays
    // in the same selection but opens the skill panel from the toolbar, so it needs the toolbar to
    // be back, which the loop checks first.
    const std::vector<Case> cases = {
        {"another selection", [](ToolbarRuntimeBed& bed) { bed.session.hands().select({5_u16, 2_u16}); }},
        {"the caret moved by typing", [](ToolbarRuntimeBed& bed) { bed.type("x"); }},
        {"another note", [](ToolbarRuntimeBed& bed) { bed.session.hands().openNote(bed.session.otherUUIDs().at(0)); }},
        {"Escape", [](ToolbarRuntimeBed& bed) { bed.key(USKeyboard::escape); }},
        {"the skill panel",
         [](ToolbarRuntimeBed& bed) {
             bed.click("Skills ▾");
             ASSERT_TRUE(bed.runtime->toolbarRuntime().toolbar().openMenu());
             ASSERT_TRUE(bed.runtime->toolbarRuntime().toolbar().openMenu()->press("润色"));
         }},
    };
    for (const auto& c : cases) {
        // The second note exists for the case that opens another note, where otherUUIDs().at(0)
        // needs an entry. The first is wholly plain here, so B has something to do.
        ToolbarRuntimeBed bed({"Plan\nhalf bold", {{.length = 14}}}, {{"Other\ncd", {ParsedRun{.length = 8}}}});
        bed.runtime->toolbarRuntime().toolbar().skills = {{"润色", "", "edit"}};
        bed.start();
        bed.selecting({5_u16, 4_u16});
        bed.session.advance(0.5);
        ASSERT_TRUE(bed.shown()) << c.name;
        // The refused menu press makes the format command fail and brings up the message. The
        // fault is lifted before the user moves on, so that nothing afterwards fails because of
        // it.
        bed.session.core().notes().setFaults({.refuseMenuPress = true});
        bed.click("B");
        for (int step = 0; step < 300; ++step) bed.session.advance(0.01);
        bed.session.core().notes().setFaults({});
        ASSERT_EQ(bed.runtime->status(), "备忘录格式命令没有执行。") << c.name;
        // Two seconds without any input: the message must not go away by time alone, nor when the
        // toolbar comes back beside it.
        bed.session.advance(2);
        ASSERT_TRUE(bed.runtime->panels().isVisible()) << c.name << ": while the user stays on the selection";
        ASSERT_TRUE(bed.shown()) << c.name << ": the toolbar is back beside it";
        c.moveOn(bed);
        bed.session.advance(0.3);
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << c.name;
    }
}

// The toolbar comes back at the selection while a skill's result shows; the result written in its place
// takes the selection, and the toolbar goes with it at once, not once the write is over.
TEST(ToolbarRuntime, ShowsOnlyWhileItsSelectionDoes) {
    ToolbarRuntimeBed bed;
    auto skills = std::make_shared<EchoSkills>();
    // Two characters in place of the four of "half", so the write is visible in the body:
    // "Plan\nhalf bold" becomes "Plan\n整句 bold".
    skills->answer = "整句";
    bed.runtime->toolbarRuntime().skillProvider = skills;
    bed.start();
    bed.selecting({5_u16, 4_u16});
    bed.session.advance(0.5);
    ASSERT_TRUE(bed.shown());
    bed.runtime->toolbarRuntime().runToolbar(ToolbarAction::skill("润色"));
    auto& result = *bed.runtime->toolbarRuntime().skillPanel().panel();
    // The replace button appears with the result, so finding it in a fresh render is the sign that
    // the skill has finished.
    ASSERT_TRUE(bed.session.advanceUntil([&] { return View::find(result.render(), "替换原文") != nullptr; }, 5, 0.1));
    bed.session.advance(0.5);
    ASSERT_TRUE(bed.shown()) << "back at the selection while the result shows";

    ASSERT_TRUE(View::press(result.render(), "替换原文"));
    // Taken right after the press and then again at each step of the wait. The end state alone
    // would not reveal a toolbar that stood for part of the write, so one sighting keeps the flag
    // set.
    bool shownDuringWrite = bed.shown();
    ASSERT_TRUE(bed.session.advanceUntil(
        [&] {
            shownDuringWrite = shownDuringWrite || bed.shown();
            return !bed.runtime->insertionBusy();
        },
        8, 0.02));
    EXPECT_EQ(bed.text(), "Plan\n整句 bold");
    EXPECT_FALSE(shownDuringWrite) << "the toolbar stood while the write took its selection";
    bed.session.advance(1);
    EXPECT_FALSE(bed.shown()) << "nothing is selected after the write";
}

// A skill and a format button part ways here: both hide the toolbar, but B marks the runtime busy
// with an insertion at once, while choosing a skill leaves it free until there is something to
// write.
TEST(ToolbarRuntime, ASkillHidesTheToolbarWithoutAWrite) {
    ToolbarRuntimeBed bed;
    bed.runtime->toolbarRuntime().toolbar().skills = {{"润色", "", "edit"}};
    bed.runtime->toolbarRuntime().showToolbar(bed.selecting({5_u16, 4_u16}));
    bed.click("Skills ▾");
    ASSERT_TRUE(bed.runtime->toolbarRuntime().toolbar().openMenu());
    ASSERT_TRUE(bed.runtime->toolbarRuntime().toolbar().openMenu()->press("润色"));
    EXPECT_FALSE(bed.shown());
    EXPECT_FALSE(bed.runtime->insertionBusy());
    EXPECT_FALSE(bed.runtime->isProcessing());
}

// The toolbar, and a skill's progress after it, stand where they cover the line that matters least; the
// toolbar stands level with the selection, after its line, where the place next to it on that side would
// cover text or a panel and the line leaves room.
TEST(ToolbarRuntime, StandsOnTheSideOfTheSelectionWhoseLineMattersLeast) {
    const std::string longLine(200, 'w');
    enum class Where { above, below, level };
    struct Case {
        const char* name;
        std::string body;
        std::string selected;  // its first occurrence in the body, searched from the second line on
        bool above;            // the side the progress takes
        Where toolbar;
        Where besideProgress;  // the toolbar shown again while the progress stands
    };
    // Each case gives three placements: the toolbar alone, the progress strip, and the toolbar
    // shown again while the strip stands. With the strip there the toolbar may have to move, as
    // for "五行" in the third case, where it goes from level to below.
    const std::vector<Case> cases{
        {"in the title: above it the panel would leave the note", "Plan\n一行\n二行", "Plan", false, Where::level,
         Where::level},
        {"under the title: it stays readable", "Plan\n一行\n二行", "一行", false, Where::level, Where::level},
        {"text on both sides: above, as editors do", "Plan\n一行\n二行\n三行\n四行\n五行\n六行", "五行", true,
         Where::level, Where::below},
        // Beyond the progress it would cover the title: it stands over the line's wrapped rest instead.
        {"text on both sides, a line too long to stand beside",
         "Plan\n一行\n二行\n三行\n四行\n五行" + std::string(60, 'w') + "\n六行", "五行", true, Where::above, Where::below},
        {"text on both sides, the title in reach above: below", "Plan\n一行\n二行\n三行", "二行", false, Where::level,
         Where::level},
        {"blank lines above", "Plan\n一行\n\n\n\n二行\n三行", "二行", true, Where::above, Where::below},
        {"one blank line under the title is too little room", "Plan\n\n二行\n三行", "二行", false, Where::level,
         Where::level},
        {"text above, blank lines below", "Plan\n一行\n二行\n\n\n\n\n三行", "二行", false, Where::below, Where::level},
        {"text above, the last line", "Plan\n一行\n二行", "二行", false, Where::below, Where::level},
        {"the paragraph's own wrapped line above", "Plan\n\n\n\n" + longLine + "x", "x", false, Where::below,
         Where::below},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolbarRuntimeBed bed({c.body, {{.length = static_cast<int64_t>(Unicode::utf16Length(c.body))}}});
        bed.start();
        auto units = Unicode::toUTF16(c.body);
        // The title and its newline take 5 units, so the search starts behind them unless the
        // title itself is wanted. In the last case "x" is found at 208, after 8 units of title and
        // line breaks and 200 of the long line.
        UTF16Offset at(units.find(Unicode::toUTF16(c.selected), c.selected == "Plan" ? 0 : 5));
        auto snapshot = bed.selecting({at, UTF16Offset(Unicode::utf16Length(c.selected))});
        bed.session.advance(0.5);
        ASSERT_TRUE(bed.shown());
        auto selection = snapshot.sessionBounds(snapshot.selection);
        // Window coordinates run up from the bottom of the first screen.
        auto screen = bed.desktop.screens->screens().front().frame;
        // The selection's y runs down from the top and is turned over here. On a screen at 0 with
        // height 900, a selection at y 200 with height 20 has its top at 700 and its bottom at
        // 680.
        double selectionTop = screen.y + screen.height - selection.y;
        double selectionBottom = selectionTop - selection.height;
        // A frame's y is its lower edge and maxY its upper one. Above and below are tested first,
        // so "level" means that the frame shares some height with the selection and starts right
        // of it. Anything else becomes -1, which equals no expected place and so fails.
        auto toolbarStands = [&](Where expected, const char* when) {
            auto frame = bed.runtime->toolbarRuntime().toolbar().panel().frame();
            auto where = frame.y >= selectionTop                    ? Where::above
                         : frame.maxY() <= selectionBottom          ? Where::below
                         : frame.x >= selection.x + selection.width ? Where::level
                                                                    : Where{-1};
            EXPECT_EQ(where, expected) << when << ": " << frame.x << "," << frame.y << " against " << selection.x
                                        << "," << selectionTop;
        };
        toolbarStands(c.toolbar, "alone");

        bed.runtime->toolbarRuntime().skillProvider = std::make_shared<EchoSkills>();
        // As the skills menu starts it: the toolbar makes way.
        bed.runtime->toolbarRuntime().runToolbar(ToolbarAction::skill("润色"));
        // Read before the clock advances, so the panel still shows the progress and not the
        // result, whose panel would be larger.
        auto progress = bed.runtime->toolbarRuntime().skillPanel().panel()->frame();
        EXPECT_EQ(progress.y >= selectionTop, c.above) << "the skill's progress on the side that matters least";
        EXPECT_LE(progress.height, 50) << "a strip, not the result's panel";
        // The same snapshot as before, so a different place can come only from the progress strip
        // now standing beside the selection.
        bed.runtime->toolbarRuntime().showToolbar(snapshot);
        toolbarStands(c.besideProgress, "back beside the progress");
        bed.runtime->toolbarRuntime().closeSkill();
    }
}

// The toolbar stands inside the part of the window that shows the note, off Notes' list and within the
// window, wherever the selection is: near the right end of a row of a paragraph that wraps over the whole
// text area, or on the last line of a long note with the assistant open over the area's right part.
TEST(ToolbarRuntime, StandsInsideTheNotesTextAreaWhereverTheSelectionIs) {
    std::string paragraph;
    while (paragraph.size() < 4000) paragraph += "word ";
    std::string lines = "Plan";
    for (int line = 1; line <= 80; ++line) lines += "\n第" + std::to_string(line) + "行的文字";
    struct Case {
        const char* name;
        std::string body;
        bool assistant;
    };
    const std::vector<Case> cases{
        {"near the right of a wrapped row", "Plan\n" + paragraph, false},
        {"near the right of a wrapped row, the assistant open", "Plan\n" + paragraph, true},
        {"the last line, the assistant open", lines, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolbarRuntimeBed bed({c.body, {{.length = static_cast<int64_t>(Unicode::utf16Length(c.body))}}});
        bed.start();
        auto screen = bed.desktop.screens->screens().front().frame;
        // Turns a rectangle measured down from the top into one measured up from the bottom, with
        // y as its lower edge: on a screen at 0 with height 900, y 100 and height 50 become y 750.
        auto inWindow = [&](const SessionRect& rect) {
            return UIRect{rect.x, screen.y + screen.height - rect.y - rect.height, rect.width, rect.height};
        };
        UTF16Range selected;
        if (c.body == lines) {
            auto units = Unicode::toUTF16(c.body);
            // The last line starts one unit after the last newline and is selected up to the end
            // of the body.
            auto start = units.rfind(u'\n') + 1;
            selected = {UTF16Offset(start), UTF16Offset(units.size() - start)};
        } else {
            // A word at the end of a row in the middle of the text area.
            auto before = bed.selecting({5_u16, 0_u16});
            auto area = *NoteArea::of(before);
            // Every word and its space take 5 units and the first starts at 5, so steps of 5 land
            // on word starts. The loop ends by finding a match alone: the paragraph must be long
            // enough to wrap past the middle of the area.
            for (int64_t at = 5;; at += 5) {
                auto word = before.sessionBounds({UTF16Offset(at), 4_u16});
                // The word must start below the middle and end within 120 of the area's right
                // edge, which leaves little room beside it. For an area at x 300 and 600 wide, its
                // right end has to lie beyond 780.
                if (word.y > area.frame.y + area.frame.height / 2 && word.x + word.width > area.frame.x + area.frame.width - 120) {
                    selected = {UTF16Offset(at), 4_u16};
                    break;
                }
            }
        }
        auto snapshot = bed.selecting(selected);
        auto area = NoteArea::of(snapshot);
        ASSERT_TRUE(area);
        if (c.assistant) {
            auto window = bed.actions().notesAX().windowFrame(snapshot);
            ASSERT_TRUE(window);
            bed.runtime->assistant().assistantPanel().show(*window);
            // An assistant that holds the keys keeps the toolbar away. Without them it stays on
            // screen purely as something the placement has to reckon with.
            bed.runtime->assistant().assistantPanel().releaseKeyFocus();
            bed.session.settle();
            // Makes sure the case tests what it claims: if the two did not overlap, the assistant
            // would take no room from the text area.
            ASSERT_TRUE(PanelPlacement::overlap(bed.runtime->assistant().assistantPanel().panel()->frame(), inWindow(area->frame)))
                << "the assistant stands over the text area";
        }
        // Captured anew because the assistant may have opened since the earlier snapshot.
        bed.runtime->toolbarRuntime().showToolbar(bed.capture());
        ASSERT_TRUE(bed.shown());
        auto frame = bed.runtime->toolbarRuntime().toolbar().panel().frame();
        auto text = inWindow(area->frame);
        EXPECT_TRUE(frame.x >= text.x && frame.maxX() <= text.maxX() && frame.y >= text.y && frame.maxY() <= text.maxY())
            << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height << " outside " << text.x << "," << text.y
            << " " << text.width << "x" << text.height;
        // Staying inside the area is not enough, as a toolbar pushed back from an edge could land
        // on the selected text.
        EXPECT_FALSE(PanelPlacement::overlap(frame, inWindow(snapshot.sessionBounds(snapshot.selection)))) << "over the selection";
    }
}
