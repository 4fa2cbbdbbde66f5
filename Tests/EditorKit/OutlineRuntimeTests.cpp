// The outline beside the Notes window and the backlinks under it, and where the shortcuts go, in the
// session's Notes on the virtual clock.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Text/StoredStyle.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/TriggerBed.h"

using namespace velloran;

namespace {

// Key codes name a key, not the character it types; the key table is indexed by them.
constexpr uint16_t letterK = 40;
constexpr uint16_t letterO = 31;
constexpr uint64_t commandKey = EventFlags::command;
constexpr uint64_t shiftCommand = EventFlags::shift | EventFlags::command;
constexpr uint64_t optionCommand = EventFlags::option | EventFlags::command;

// Backlinks by the UUID exactly as asked, and every ask kept; any thread.
class TableNavigator : public NoteNavigator {
public:
    std::vector<NavigatorItem> search(const std::string&, const std::vector<std::string>&) override { return {}; }
    std::optional<std::string> latestNote(const std::vector<std::string>&) override { return std::nullopt; }
    std::vector<NavigatorItem> backlinks(const std::string& of) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(of);
        // The ask is recorded before the throw, so a failed lookup still shows up in asked().
        if (failing_) throw VelloranError::readFailed("索引不可用。");
        auto found = answers_.find(of);
        // A UUID without an answer has no backlinks, which is not a failure.
        return found != answers_.end() ? found->second : std::vector<NavigatorItem>{};
    }

    void answer(const std::string& uuid, std::vector<NavigatorItem> rows) {
        std::lock_guard lock(mutex_);
        answers_[uuid] = std::move(rows);
    }
    // Stays in force for every later lookup until called again with false; the stored answers are
    // kept.
    void fail(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }
    std::vector<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<NavigatorItem>> answers_;
    std::vector<std::string> asked_;
    bool failing_ = false;
};

// Gives the nested braces in the case table a type to convert to, since a bare braced list inside
// an aggregate would be hard to read there.
KeyMonitor::Shortcuts keyTable(std::initializer_list<KeyMonitor::Shortcuts::value_type> entries) { return entries; }

// The id is built before the title is moved from, because the elements of a braced list are
// evaluated left to right. "周报" gets the id "L-周报" and is drawn as "↩ 周报".
NavigatorItem linking(std::string title) { return {NavigatorItem::Note{"L-" + title}, std::move(title), "工作", ""}; }

// A title, a heading, a subheading, a subheading line holding only an attachment, and body text.
const ParsedNote outlinedNote{"计划\n本周\n细节\n\uFFFC\n正文",
                              {{.length = 3, .styleType = StoredStyle::title},
                               {.length = 3, .styleType = StoredStyle::heading},
                               {.length = 3, .styleType = StoredStyle::subheading},
                               {.length = 1, .styleType = StoredStyle::subheading, .attachmentID = "IMG1", .attachmentUTI = "public.png"},
                               {.length = 1, .styleType = StoredStyle::subheading},
                               {.length = 2}}};
// Title, heading and subheading become levels 1, 2 and 3. Each line is two characters and a
// newline, so they start at 0, 3 and 6. The attachment line at 9 has a subheading style but no
// text of its own, so it yields no heading.
const std::vector<OutlineHeading> outlinedHeadings{{"计划", 1, 0_u16}, {"本周", 2, 3_u16}, {"细节", 3, 6_u16}};

// A trigger bed whose note has known headings and whose backlinks come from a table. The count
// callback captures `this`, so a bed must stay where it was built.
struct OutlineBed : TriggerBed {
    explicit OutlineBed(std::vector<ParsedNote> otherNotes = {}) : TriggerBed({.body = outlinedNote, .otherNotes = std::move(otherNotes)}) {
        // The navigator already exists here: member initializers run before the constructor's
        // body, whatever their place in the struct.
        runtime->navigator = navigator;
        runtime->outliner().onBacklinkCount = [this](int count) { counts.push_back(count); };
    }
    // The tap's verdict first, then the key reaches the runtime 20 ms later.
    void press(uint16_t keyCode, uint64_t flags) {
        session.hands().key(keyCode, flags);
        session.settle();
        // 0.05 s covers the 20 ms delivery but stays well under the 0.3 s of quiet that a redraw
        // waits for, so a press alone does not bring a waiting redraw due.
        session.advance(0.05);
    }
    bool shown() { return runtime->outliner().outline().panel()->isVisible(); }
    std::vector<std::string> drawn() { return View::titles(runtime->outliner().outline().panel()->render()); }
    bool drawnHas(std::string_view title) { return View::find(runtime->outliner().outline().panel()->render(), title) != nullptr; }
    // ASSERT_TRUE in a helper returns only from the helper; the test goes on after a missing row,
    // already marked as failed.
    void click(std::string_view row) { ASSERT_TRUE(View::press(runtime->outliner().outline().panel()->render(), row)) << row; }
    // Reads the headings the panel holds, not its drawn rows. An empty outline gives an empty
    // string, so a comparison fails instead of reading front() of an empty list.
    std::string firstHeading() {
        const auto& headings = runtime->outliner().outline().headings();
        return headings.empty() ? "" : headings.front().title;
    }

    std::shared_ptr<TableNavigator> navigator = std::make_shared<TableNavigator>();
    std::vector<int> counts;
};

}  // namespace

TEST(OutlineRuntime, ReadsHeadingsFromParagraphStyleNames) {
    OutlineBed bed;
    EXPECT_EQ(OutlineRuntime::headings(bed.capture()), outlinedHeadings);

    // Appends "，加粗" to each run's style name, as when a paragraph style carries a further trait.
    // The headings must come out the same, so only the part before the comma may decide the level.
    bed.accessibility->parameterizedChange = [](std::string_view name, const SessionValue&, AXResult<SessionValue>& answer) {
        if (name != "AXAttributedStringForRange" || !answer.ok()) return;
        auto text = *answer.value().as<SessionAttributedText>();
        for (auto& run : text.runs)
            if (auto style = run.attributes.find("AXStyleName"); style != run.attributes.end() && style->second.text())
                style->second = *style->second.text() + "，加粗";
        answer = SessionValue(text);
    };
    EXPECT_EQ(OutlineRuntime::headings(bed.capture()), outlinedHeadings) << "a suffix after a comma";

    bed.accessibility->parameterizedChange = nullptr;
    // A replaced answer is returned before the session is asked, so from here each read of the
    // styled text fails.
    bed.accessibility->parameterizedAnswers.emplace("AXAttributedStringForRange", AXError::failure);
    // The reader itself throws; the panel opened next has to turn that into an empty outline
    // instead of letting it escape.
    EXPECT_THROW(OutlineRuntime::headings(bed.capture()), VelloranError);
    bed.runtime->outliner().toggleOutline();
    EXPECT_TRUE(bed.drawnHas(OutlinePanel::noHeadings)) << "unreadable styles show as no headings";
}

TEST(OutlineRuntime, TheShortcutShowsTheOutlineBesideNotesAndAHeadingClickMovesTheCaret) {
    OutlineBed bed;
    bed.start();
    // Kept to show that the key was swallowed: a shortcut that got through could have changed the
    // note.
    auto before = bed.text();
    bed.press(letterO, shiftCommand);
    ASSERT_TRUE(bed.shown());
    EXPECT_EQ(bed.text(), before) << "the shortcut stays away from Notes";
    EXPECT_EQ(bed.runtime->outliner().outline().headings(), outlinedHeadings);
    auto window = bed.runtime->actions().notesAX().windowFrame(bed.capture());
    ASSERT_TRUE(window);
    auto frame = bed.runtime->outliner().outline().panel()->frame();
    // The expected frame is computed with the panel's own height, so this checks position and
    // width only; heights are covered by the panel's own tests.
    EXPECT_EQ(frame, OutlinePanel::frame(*window, frame.height, bed.desktop.screens->screens())) << "beside the Notes window";

    bed.click("    本周");
    bed.session.settle();
    EXPECT_EQ(bed.capture().selection, (UTF16Range{3_u16, 0_u16}));

    // Replaces all 13 units with one character. The rows keep their old offsets until a redraw, so
    // "细节" still points at 6 in a note of length 1, and the caret must stay at 1.
    bed.session.hands().select({0_u16, 13_u16});
    bed.session.hands().type("x");
    bed.session.settle();
    bed.click("        细节");  // drawn before the note shrank
    bed.session.settle();
    EXPECT_EQ(bed.capture().selection, (UTF16Range{1_u16, 0_u16})) << "a heading past the end is ignored";

    bed.press(letterO, shiftCommand);
    EXPECT_FALSE(bed.shown()) << "the shortcut toggles";
    // The typing above left a redraw pending. One second is well past its 0.3 s wait, so a redraw
    // that ignored the panel being hidden would bring it back here.
    bed.session.advance(1);
    EXPECT_FALSE(bed.shown()) << "no waiting redraw shows it again";
}

TEST(OutlineRuntime, LeavingNotesHidesTheOutlineUntilTheShortcutAgain) {
    OutlineBed bed;
    bed.start();
    bed.press(letterO, shiftCommand);
    ASSERT_TRUE(bed.shown());
    bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    bed.session.advance(0.3);
    EXPECT_FALSE(bed.shown());
    // Coming back to Notes is not enough: hiding on leaving counts as closing, and only the
    // shortcut opens the panel again.
    bed.session.hands().activate("com.apple.Notes");
    bed.session.advance(0.5);
    EXPECT_FALSE(bed.shown());
}

TEST(OutlineRuntime, TypingRedrawsTheOutlineOnlyAfterThreeTenthsOfQuiet) {
    OutlineBed bed;
    bed.start();
    bed.press(letterO, shiftCommand);
    bed.session.hands().select({2_u16, 0_u16});  // the end of the title
    // Eight keys 0.1 s apart last 0.8 s in all, so a wait counted from the first key would have
    // redrawn midway. The heading staying old shows that each key restarts the wait.
    for (int typed = 1; typed <= 8; ++typed) {
        bed.session.hands().type("x");
        bed.session.advance(0.1);
        EXPECT_EQ(bed.firstHeading(), "计划") << "still typing after " << typed;
    }
    bed.session.advance(0.15);  // 0.25 s after the last keystroke
    EXPECT_EQ(bed.firstHeading(), "计划");
    // Now 0.55 s after the last key, past the 0.3 s wait, and one redraw brings in all eight
    // letters.
    bed.session.advance(0.3);
    EXPECT_EQ(bed.firstHeading(), "计划xxxxxxxx");
}

TEST(OutlineRuntime, BacklinksAreCountedCachedPerNoteInAnyCaseAndFailuresCountAsNone) {
    OutlineBed bed;
    const auto& uuid = bed.session.noteUUID();
    auto lower = Unicode::asciiLowercased(uuid);
    // The two spellings need separate slots in the table, which matches exactly; a UUID without
    // letters would make the second answer overwrite the first.
    ASSERT_NE(lower, uuid);
    // Two rows for one spelling and one for the other, so the count and the titles tell which
    // spelling was asked.
    bed.navigator->answer(uuid, {linking("周报"), linking("月报")});
    bed.navigator->answer(lower, {linking("年报")});
    bed.start();
    EXPECT_EQ(bed.counts, (std::vector<int>{2})) << "asked when the note got the focus";
    // Opening draws what the cache holds before the new answer arrives, so the count is checked
    // before settle() and the second ask after it.
    bed.runtime->outliner().toggleOutline();
    EXPECT_TRUE(bed.drawnHas("反链（2）")) << "from the cache at once";
    bed.session.settle();
    EXPECT_EQ(bed.counts, (std::vector<int>{2, 2})) << "asked again as the panel opens";
    EXPECT_TRUE(bed.drawnHas("↩ 月报"));

    bed.settings->setBacklinkBadge(false);
    // The lower-case answer has one row, yet the count reported is 0 because the badge is off. The
    // panel still lists that row: the setting affects the badge, not the backlinks.
    bed.runtime->outliner().refreshBacklinks(lower);
    bed.session.settle();
    EXPECT_EQ(bed.counts, (std::vector<int>{2, 2, 0})) << "the badge switched off";
    EXPECT_TRUE(bed.drawnHas("↩ 年报")) << "one cache entry for both spellings, redrawn on its answer";

    // Switched on again so that the next 0 can come only from the failed lookup and not from the
    // setting.
    bed.settings->setBacklinkBadge(true);
    bed.navigator->fail(true);
    bed.runtime->outliner().refreshBacklinks(uuid);
    bed.session.settle();
    EXPECT_EQ(bed.counts, (std::vector<int>{2, 2, 0, 0}));
    // A failure also replaces the cached row, so the panel drops the old backlinks instead of
    // keeping them.
    EXPECT_TRUE(bed.drawnHas("反链（0）"));
    // The four asks are the focus, the opening of the panel, the lower-case refresh and the failed
    // one. Only the cache ignores case; the navigator gets the UUID as passed.
    EXPECT_EQ(bed.navigator->asked(), (std::vector<std::string>{uuid, uuid, lower, uuid})) << "in the case given";
}

TEST(KeyRouting, NoteFocusedAsksOncePerNoteAndTheShownOutlineFollows) {
    OutlineBed bed({{"别的\n小节", {{.length = 3, .styleType = StoredStyle::title}, {.length = 2, .styleType = StoredStyle::heading}}}});
    bed.start();
    bed.session.advance(1);
    // Counted before the panel is opened, since opening asks again and would hide a repeated ask
    // from the captures.
    EXPECT_EQ(bed.navigator->asked().size(), 1u) << "five captures of one note";
    bed.press(letterO, shiftCommand);
    ASSERT_TRUE(bed.shown());

    const auto& other = bed.session.otherUUIDs().front();
    // Set before the note is opened, so the first lookup after the focus change already finds it.
    bed.navigator->answer(other, {linking("周报")});
    bed.session.hands().openNote(other);
    bed.session.advance(0.6);
    EXPECT_EQ(bed.navigator->asked().back(), other);
    // The second note's title takes two characters and a newline, so its heading starts at 3. The
    // panel was never closed, so it must have followed the focus.
    EXPECT_EQ(bed.runtime->outliner().outline().headings(), (std::vector<OutlineHeading>{{"别的", 1, 0_u16}, {"小节", 2, 3_u16}}));
    EXPECT_TRUE(bed.drawnHas("↩ 周报"));
}

TEST(KeyRouting, TheKeyTableFollowsTheShortcutSettingsAndFeatures) {
    struct Case {
        const char* name;
        std::map<std::string, bool> features;
        std::string outline;
        std::string ai;
        KeyMonitor::Shortcuts table;
    };
    // ⌘O belongs to quick open and is there unless that feature is off; the other entries come
    // from the two settings. Features left out of the map are on, so an empty map undoes an
    // earlier case. " ⌘ + k " parses to command with K, while "⇧K" is dropped and adds no entry.
    const std::vector<Case> cases = {
        {"defaults", {}, "⇧⌘O", "⌥⌘A", keyTable({{letterO, {commandKey, shiftCommand}}, {USKeyboard::a, {optionCommand}}})},
        {"outline off", {{"outline", false}}, "⇧⌘O", "⌥⌘A", keyTable({{letterO, {commandKey}}, {USKeyboard::a, {optionCommand}}})},
        {"quick open and the assistant off", {{"quickOpen", false}, {"ai", false}}, "⇧⌘O", "⌥⌘A",
         keyTable({{letterO, {shiftCommand}}})},
        {"shift alone makes no shortcut", {}, "⇧K", "⌥⌘A", keyTable({{letterO, {commandKey}}, {USKeyboard::a, {optionCommand}}})},
        {"plus signs, blanks and lower case", {}, " ⌘ + k ", "⌥⌘A",
         keyTable({{letterO, {commandKey}}, {letterK, {commandKey}}, {USKeyboard::a, {optionCommand}}})},
        {"two on one key", {}, "⌘A", "⌥⌘A", keyTable({{letterO, {commandKey}}, {USKeyboard::a, {commandKey, optionCommand}}})},
    };
    OutlineBed bed;
    // One bed serves all cases, so each start must rebuild the table; a leftover entry from the
    // case before would fail the comparison.
    for (const auto& c : cases) {
        bed.settings->setFeatures(c.features);
        bed.settings->setOutlineShortcut(c.outline);
        bed.settings->setAIShortcut(c.ai);
        bed.start();  // they take effect at a start
        EXPECT_EQ(bed.runtime->keys().shortcutKeys, c.table) << c.name;
    }
    bed.runtime->stop();
    // An empty table after the stop means no shortcut is still claimed from Notes.
    EXPECT_TRUE(bed.runtime->keys().shortcutKeys.empty());
}

TEST(KeyRouting, QuickOpenHasItsLocalAndGlobalShortcutsUnlessSwitchedOff) {
    OutlineBed bed;
    // Takes the bed as a parameter because the test uses two, one with quick open on and one with
    // it off.
    auto quickOpenShown = [](OutlineBed& bed) { return bed.runtime->quickOpener().panel().panel()->isVisible(); };
    bed.start();
    EXPECT_TRUE(bed.runtime->quickOpener().quickOpenWarm());
    bed.press(letterO, commandKey);
    EXPECT_TRUE(quickOpenShown(bed)) << "⌘O";
    EXPECT_FALSE(bed.shown()) << "⌘O is not ⇧⌘O";
    EXPECT_EQ(bed.settings->recentNotes(), (std::vector<std::string>{bed.session.noteUUID()}))
        << "the focused note went to the recent notes";
    // Hidden first, so that finding it visible again can only be due to the second shortcut.
    bed.runtime->quickOpener().panel().hide();
    bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    bed.press(letterO, optionCommand);
    EXPECT_TRUE(quickOpenShown(bed)) << "⌥⌘O, registered with the desktop, works in another application";
    bed.runtime->quickOpener().panel().hide();
    bed.runtime->stop();
    // Another application is still in front, as in the press that worked, so the stop is the only
    // difference between the two.
    bed.press(letterO, optionCommand);
    EXPECT_FALSE(quickOpenShown(bed)) << "unregistered at the stop";
    EXPECT_TRUE(bed.environment->hotKeyHandlers()->empty()) << "its action went with it";

    // A fresh bed, with the feature switched off before its first start, so nothing has been
    // warmed or registered earlier.
    OutlineBed off;
    off.settings->setFeatures({{"quickOpen", false}});
    off.start();
    EXPECT_FALSE(off.runtime->quickOpener().quickOpenWarm()) << "nothing to warm up for";
    off.press(letterO, commandKey);
    EXPECT_FALSE(quickOpenShown(off));
    off.session.hands().activate(std::string(SessionCore::otherBundleID));
    off.press(letterO, optionCommand);
    EXPECT_FALSE(quickOpenShown(off)) << "no global shortcut either";
}

TEST(KeyRouting, RoutesMenuKeysToTheSlashMenuAndEachShortcutExactly) {
    OutlineBed bed;
    bed.start();
    // 13 is the end of the note, after the body text, so the slash is typed in a plain paragraph
    // and not in a heading.
    bed.session.hands().select({13_u16, 0_u16});
    bed.type(" /");
    ASSERT_TRUE(bed.runtime->slashMenu().shows());
    bed.press(USKeyboard::downArrow, 0);
    EXPECT_EQ(bed.runtime->slashMenu().slashSelected(), 1);
    // Menu keys count only without modifiers. The selection staying at 1 shows that shift with the
    // arrow did not move it.
    bed.press(USKeyboard::downArrow, EventFlags::shift);
    EXPECT_EQ(bed.runtime->slashMenu().slashSelected(), 1) << "a modifier makes it no menu key";
    bed.press(letterO, shiftCommand);
    EXPECT_TRUE(bed.shown()) << "shortcuts still work with the menu open";
    // The outline is already visible, so a loose match that ignored the extra option key would
    // toggle it off.
    bed.press(letterO, EventFlags::command | EventFlags::shift | EventFlags::option);
    EXPECT_TRUE(bed.shown()) << "another modifier is another shortcut";

    bed.settings->setFeatures({{"outline", false}});
    // Applies the changed features to a runtime that is already running, without another start.
    bed.runtime->reload();
    bed.session.settle();
    bed.press(letterO, shiftCommand);
    EXPECT_FALSE(bed.shown()) << "switched off: the key is Notes' own";
}
