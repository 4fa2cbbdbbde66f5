// Opening the assistant on the note being edited, its context bar, and the "@" / "#" suggestions.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/UI/WindowPresenter.h"
#include "Tests/EditorKit/TriggerBed.h"

using namespace velloran;

namespace {

// A back end that answers nothing.
class SilentBackend final : public AssistantBackend {
public:
    // The producer returns without yielding, so the stream ends empty: a question sent over this
    // back end finishes with no text.
    AssistantChunks ask(const AssistantAsk&) override {
        return AssistantChunks([](AssistantChunks::Sink&) {});
    }
    // Fails with an error, so no note identifier ever comes from this back end.
    std::string createNote(const std::string&, const std::optional<std::string>&) override {
        throw VelloranError::invalidArgument("不建笔记。");
    }
};

// Skills listed, counting the lists asked; runs nothing.
class ListingSkills final : public SelectionSkillProvider {
public:
    explicit ListingSkills(std::vector<SelectionSkill> skills) : skills_(std::move(skills)) {}
    // Each call is counted under the same lock that `lists()` reads with, so the count holds even
    // when the list is fetched from another thread. A test can tell a kept list from one fetched
    // again.
    std::vector<SelectionSkill> skills() override {
        std::lock_guard lock(mutex_);
        ++lists_;
        return skills_;
    }
    SelectionSkillResult run(const std::string&, const std::string&, const std::string&,
                             const std::function<bool()>&) override {
        throw VelloranError::invalidArgument("不运行。");
    }
    int lists() {
        std::lock_guard lock(mutex_);
        return lists_;
    }

private:
    std::mutex mutex_;
    int lists_ = 0;
    std::vector<SelectionSkill> skills_;
};

// Search results as the test sets them, and the recent list and the thread each search got; the test
// reads them once the loop has settled.
class MentionNavigator final : public NoteNavigator {
public:
    // The query, the recent list and the thread are recorded before the failure is thrown, so a
    // failed search leaves its trace too. Nothing is locked here: reading these fields before the
    // loop has settled would race with a search still running.
    std::vector<NavigatorItem> search(const std::string& query, const std::vector<std::string>& recent) override {
        queries.push_back(query);
        recents.push_back(recent);
        searchedOn = std::this_thread::get_id();
        if (fails) throw VelloranError::readFailed("索引不可用。");
        return results;
    }
    std::optional<std::string> latestNote(const std::vector<std::string>&) override { return std::nullopt; }
    std::vector<NavigatorItem> backlinks(const std::string&) override { return {}; }

    std::vector<NavigatorItem> results;
    std::vector<std::string> queries;
    std::vector<std::vector<std::string>> recents;
    std::thread::id searchedOn;
    bool fails = false;
};

// The detail shows after the title with two spaces between, and an empty one still leaves the two
// spaces: B below reads "@周报  ".
NavigatorItem mentionNoteRow(std::string uuid, std::string title, std::string detail = "Notes") {
    return {NavigatorItem::Note{std::move(uuid)}, std::move(title), std::move(detail), ""};
}
// Folder rows are mixed into the results to be filtered out, as the "@" suggestions offer notes
// alone.
NavigatorItem mentionFolderRow(std::string name) { return {NavigatorItem::Folder{{name}}, name, "3 条笔记", ""}; }

// "周报草稿第一版本的详细计划说明书" over a line of body text; the runtime stopped.
struct AssistantContextBed : TriggerBed {
    // `skills` and `navigator` are initialised where they are declared, which happens before this
    // body runs, so both already exist when they are handed to the runtime.
    explicit AssistantContextBed(std::vector<ParsedNote> otherNotes = {})
        : TriggerBed({.body = {"周报草稿第一版本的详细计划说明书\n今天完成了设计稿\n", {}}, .otherNotes = std::move(otherNotes)}) {
        runtime->assistant().assistantBackend = std::make_shared<SilentBackend>();
        runtime->toolbarRuntime().skillProvider = skills;
        runtime->navigator = navigator;
    }
    AssistantPanel& panel() { return runtime->assistant().assistantPanel(); }
    // The bar as one list of strings, a ticked box for an item that is on and an empty one for an
    // item that is off, so one comparison covers order, state and title.
    std::vector<std::string> contextTitles() {
        std::vector<std::string> titles;
        for (const auto& item : panel().context()) titles.push_back((item.on ? "☑ " : "☐ ") + item.title);
        return titles;
    }
    std::vector<std::string> suggestionTitles() {
        std::vector<std::string> titles;
        for (const auto& row : panel().suggestions()) titles.push_back(row.title);
        return titles;
    }
    // The first settle lets the selection reach the runtime before the opening captures it as the
    // anchor; the second lets the work begun by the opening, such as listing the skills, finish
    // before a test looks.
    void selectAndOpen(UTF16Range range) {
        session.hands().select(range);
        session.settle();
        runtime->assistant().open();
        session.settle();
    }

    // Seven skills, one more than the suggestions show, so the cut can be seen. Only the first has
    // a description, so only its row carries the dash and the text after it.
    std::shared_ptr<ListingSkills> skills = std::make_shared<ListingSkills>(std::vector<SelectionSkill>{
        {"润色", "改得更通顺", "edit"}, {"翻译", "", "text"}, {"Summary", "", "text"}, {"扩写", "", "text"},
        {"缩写", "", "text"}, {"纠错", "", "edit"}, {"续写", "", "text"}});
    std::shared_ptr<MentionNavigator> navigator = std::make_shared<MentionNavigator>();
};

}  // namespace

TEST(AssistantOpening, OpensOnTheFocusedNoteWithItsSelectionCountedInCharacters) {
    AssistantContextBed bed;
    // Offsets are UTF-16 units over the whole text: the title fills 0 to 15, its line break is 16,
    // the second line starts at 17, and so 19 is 完 and four units end after 设.
    bed.selectAndOpen({19_u16, 4_u16});  // 完成了设
    ASSERT_TRUE(bed.panel().isShown());
    EXPECT_TRUE(bed.panel().panel()->isKey());
    // This reference is read only up to the next opening, which sets the anchor anew; later checks
    // go through the state again.
    const auto& anchor = *bed.runtime->assistant().assistantState().anchor;
    EXPECT_EQ(anchor.uuid, bed.session.noteUUID());
    EXPECT_EQ(anchor.selection, "完成了设");
    EXPECT_EQ(anchor.selectionRange, (UTF16Range{19_u16, 4_u16}));
    // The title has 16 characters, so it is cut in the middle: the first six, the sign, and the
    // last five. The four selected characters are counted, not quoted.
    EXPECT_EQ(bed.contextTitles(), (std::vector<std::string>{"☑ 选中的 4 字", "☑ 整篇「周报草稿第一…计划说明书」"}));
    EXPECT_FALSE(bed.runtime->assistant().assistantState().conversation.empty()) << "a conversation started";
    EXPECT_EQ(bed.skills->lists(), 1);
    EXPECT_EQ(bed.runtime->toolbarRuntime().toolbar().skills.size(), 7u) << "the toolbar's list, one for both";

    // Switched off, it stays off on the same note; the caret alone shows no selection item.
    bed.runtime->assistant().toggleAssistantContext("selection");
    bed.runtime->assistant().toggleAssistantContext("note");
    // No item has this id, so the call must change neither of the two just switched off.
    bed.runtime->assistant().toggleAssistantContext("other");
    EXPECT_EQ(bed.contextTitles(), (std::vector<std::string>{"☐ 选中的 4 字", "☐ 整篇「周报草稿第一…计划说明书」"}));
    bed.runtime->assistant().close();
    EXPECT_FALSE(bed.panel().isShown());
    // Taken by value: a reference into the state would be compared with itself after the second
    // opening and could never differ.
    auto conversation = bed.runtime->assistant().assistantState().conversation;
    // A caret before 稿 with nothing selected. The anchor still keeps the place with length 0,
    // while the bar drops the selection item instead of showing one of zero characters.
    bed.selectAndOpen({24_u16, 0_u16});
    EXPECT_EQ(bed.contextTitles(), (std::vector<std::string>{"☐ 整篇「周报草稿第一…计划说明书」"}));
    EXPECT_EQ(bed.runtime->assistant().assistantState().anchor->selectionRange, (UTF16Range{24_u16, 0_u16}));
    EXPECT_FALSE(bed.runtime->assistant().assistantState().includeSelection);
    EXPECT_EQ(bed.runtime->assistant().assistantState().conversation, conversation) << "the same conversation goes on";
    EXPECT_EQ(bed.skills->lists(), 1) << "the skills are kept";
}

// Another note shown while the panel stays, as the note made of an answer with 新建笔记 is: the context
// bar and the next question go with that note.
TEST(AssistantOpening, WhileThePanelShowsItWorksOnTheNoteInFront) {
    AssistantContextBed bed(std::vector<ParsedNote>{{"周末购物\n牛奶\n", {}}});
    // Opening works with the runtime stopped, as the test above shows; here it is started first,
    // before another note comes to the front.
    bed.start();
    bed.selectAndOpen({19_u16, 4_u16});
    ASSERT_TRUE(bed.panel().isShown());
    bed.session.hands().openNote(bed.session.otherUUIDs().at(0));
    // Time has to pass for the runtime to notice the change of note; the anchor does not move
    // within the call that opens it.
    bed.session.advance(0.5);
    EXPECT_EQ(bed.runtime->assistant().assistantState().anchor->uuid, bed.session.otherUUIDs().at(0));
    // The new note has no selection, so the item for the four characters goes with the old anchor.
    // A title this short is shown whole.
    EXPECT_EQ(bed.contextTitles(), (std::vector<std::string>{"☑ 整篇「周末购物」"}));

    bed.runtime->assistant().close();
    bed.session.hands().openNote(bed.session.noteUUID());
    bed.session.advance(0.5);
    EXPECT_EQ(bed.runtime->assistant().assistantState().anchor->uuid, bed.session.otherUUIDs().at(0))
        << "a closed assistant moves on at its next opening";
}

TEST(AssistantOpening, WithoutABodyEverCapturedSaysSoOnceBackInTheBodyAndShowsNoPanel) {
    AssistantContextBed bed;
    // Notes is left before the runtime starts, so no body can have been captured by the time the
    // assistant is opened.
    bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    bed.session.settle();
    bed.start();
    bed.runtime->assistant().open();
    EXPECT_FALSE(bed.panel().isShown());
    EXPECT_EQ(bed.runtime->status(), AssistantRuntime::assistantNoBody);
    EXPECT_FALSE(bed.runtime->assistant().assistantState().anchor);

    // The back end is taken away before the user returns, yet the message still appears: it was
    // left waiting by the opening above and needs no back end. The opening further down then meets
    // the missing one.
    bed.runtime->assistant().assistantBackend = nullptr;
    bed.session.hands().activate("com.apple.Notes");
    bed.session.advance(0.5);
    EXPECT_TRUE(bed.runtime->panels().isVisible()) << "told beside the caret of the body the user is back in";
    EXPECT_EQ(bed.runtime->panels().message(), AssistantRuntime::assistantNoBody);
    bed.runtime->assistant().open();
    EXPECT_FALSE(bed.panel().isShown()) << "no back end: nothing at all";
}

TEST(AssistantMentions, TheWordAtTheEndSuggestsSkillsOrNotes) {
    AssistantContextBed bed;
    bed.selectAndOpen({0_u16, 0_u16});
    // The bare sign matches every skill, so the list is cut to six and 续写, the seventh, is left
    // out.
    bed.runtime->assistant().assistantInputChanged("#");
    EXPECT_EQ(bed.suggestionTitles(), (std::vector<std::string>{"#润色 — 改得更通顺", "#翻译", "#Summary", "#扩写", "#缩写", "#纠错"}))
        << "the first six";
    bed.runtime->assistant().assistantInputChanged("请 #SUM");
    EXPECT_EQ(bed.suggestionTitles(), std::vector<std::string>{"#Summary"}) << "without regard to case";

    bed.settings->setRecentNotes({"R1", "R2"});
    // The first six results are A, 工作, B, 生活, C and D; without the two folders four rows remain.
    // Were the folders dropped before the cut, E would show as a fifth row.
    bed.navigator->results = {mentionNoteRow("A", "周会"), mentionFolderRow("工作"), mentionNoteRow("B", "周报", ""), mentionFolderRow("生活"),
                              mentionNoteRow("C", "周末"), mentionNoteRow("D", "周一"), mentionNoteRow("E", "周二")};
    bed.runtime->assistant().assistantInputChanged("看看 @周");
    // The search runs on another thread, so its rows and its records can be read only once the
    // loop has settled.
    bed.session.settle();
    EXPECT_EQ(bed.navigator->queries.back(), "周");
    EXPECT_NE(bed.navigator->searchedOn, std::this_thread::get_id()) << "searched off the main loop";
    EXPECT_EQ(bed.navigator->recents.back(), (std::vector<std::string>{"R1", "R2"}));
    EXPECT_EQ(bed.suggestionTitles(), (std::vector<std::string>{"@周会  Notes", "@周报  ", "@周末  Notes", "@周一  Notes"}))
        << "six results cut before the folders go";
    // The id carries the UUID, a bar and the title, which is all a pick has to make a mention
    // from.
    EXPECT_EQ(bed.panel().suggestions()[1].id, "note:B|周报");

    struct Quiet {
        const char* input;
        const char* why;
    };
    for (auto [input, why] : {Quiet{"看看 @周 ", "a space after the word"}, Quiet{"mail@周", "an @ inside a word"},
                              Quiet{"", "nothing typed"}, Quiet{"看看\t@周", "only the plain space separates"}}) {
        // The skill rows are put up first so there is something to clear. They would stay while
        // notes are searched, so an input wrongly taken for a mention would leave them showing and
        // fail the check, which looks without settling.
        bed.runtime->assistant().assistantInputChanged("#");
        bed.runtime->assistant().assistantInputChanged(input);
        EXPECT_TRUE(bed.panel().suggestions().empty()) << why;
    }

    // The note search is begun and its word replaced before the loop runs. The navigator still has
    // rows to give, so late ones would show if the runtime did not check that they belong to the
    // current word.
    bed.runtime->assistant().assistantInputChanged("@周");
    bed.runtime->assistant().assistantInputChanged("#翻");
    bed.session.settle();
    EXPECT_EQ(bed.suggestionTitles(), std::vector<std::string>{"#翻译"}) << "the rows of a word typed over are dropped";

    // Skill rows are shown first, so the empty list below proves that the failure cleared them.
    bed.runtime->assistant().assistantInputChanged("#");
    bed.navigator->fails = true;
    bed.runtime->assistant().assistantInputChanged("@周");
    bed.session.settle();
    EXPECT_TRUE(bed.panel().suggestions().empty()) << "a failed search shows no rows";
    bed.runtime->assistant().assistantInputChanged("#");
    // With no navigator no search starts, so nothing comes to replace or clear the six skill rows.
    bed.runtime->navigator = nullptr;
    bed.runtime->assistant().assistantInputChanged("@周");
    bed.session.settle();
    EXPECT_EQ(bed.panel().suggestions().size(), 6u) << "without a navigator the list shown stays";
}

// Escape dismisses the rows while a note search is still under way: its rows stay away when it ends.
TEST(AssistantMentions, RowsDismissedWithEscapeStayAwayWhenASearchEnds) {
    AssistantContextBed bed;
    bed.selectAndOpen({0_u16, 0_u16});
    bed.navigator->results = {mentionNoteRow("A", "周会")};
    bed.runtime->assistant().assistantInputChanged("#");
    bed.runtime->assistant().assistantInputChanged("@周");
    ASSERT_FALSE(bed.panel().suggestions().empty()) << "the skills still show while the notes are searched";
    // True means the panel used the command for the rows. The search begun above has not been
    // settled yet, so its result is still to come.
    EXPECT_TRUE(bed.panel().command(TextCommand::cancelOperation));
    bed.session.settle();
    // One recorded query shows that the search did run to its result, so the empty list comes from
    // the dismissal and not from a search that never happened.
    EXPECT_EQ(bed.navigator->queries.size(), 1u);
    EXPECT_TRUE(bed.panel().suggestions().empty());
    EXPECT_TRUE(bed.panel().isShown()) << "the first Escape only took the rows";
}

TEST(AssistantMentions, APickBecomesAMentionOrTheSkillAndTheTypedWordGoes) {
    AssistantContextBed bed;
    bed.selectAndOpen({0_u16, 0_u16});
    // The id goes straight to the runtime, so a pick need not be among the rows shown. What comes
    // back is the input left once the last "@" or "#" word has been taken out.
    auto pick = [&](const std::string& input, const std::string& id) {
        bed.panel().setInput(input);
        bed.runtime->assistant().assistantInputChanged(input);
        bed.runtime->assistant().pickAssistantSuggestion(id);
        EXPECT_TRUE(bed.panel().suggestions().empty()) << id;
        return bed.panel().input();
    };
    EXPECT_EQ(pick("比较 @周", "note:A|周会|第二季度"), "比较 ");
    // A is already held from the pick before, so only the trailing "@周" goes. The earlier
    // "@周会|第二季度" is plain text in the input and stays.
    EXPECT_EQ(pick("比较 @周会|第二季度 和 @周", "note:A|周会|第二季度"), "比较 @周会|第二季度 和 ") << "already mentioned";
    EXPECT_EQ(pick("#润", "skill:润色"), "");
    // Only one skill is held: 翻译 takes the place of 润色, which is missing from the bar below.
    EXPECT_EQ(pick("再 #翻", "skill:翻译"), "再 ");
    // The pick cuts from the sign even inside a word, where typing would have offered no rows.
    EXPECT_EQ(pick("x@y", "note:"), "x") << "no UUID: only the word goes";
    // An id without a bar has no title, so the mention shows under the general name 笔记.
    EXPECT_EQ(pick("@a", "note:B"), "");
    EXPECT_EQ(pick("@W", "note:C|Weekly standup"), "");
    EXPECT_EQ(pick("@W", "note:D|Weekly standup of the team"), "");
    EXPECT_EQ(pick("@助", "note:E|助手-big-insert-leave"), "");
    EXPECT_EQ(pick("@助", "note:F|助手-big-insert-leave-别处"), "");
    // Names whole where they fit, else cut in the middle with a sign: a name cut short without one reads
    // as another note's, and two names that begin alike keep their ends apart.
    EXPECT_EQ(bed.contextTitles(), (std::vector<std::string>{"☑ 整篇「周报草稿第一…计划说明书」", "☑ @周会|第二季度", "☑ @笔记",
                                                             "☑ @Weekly standup", "☑ @Weekly s…he team", "☑ @助手-big-…t-leave",
                                                             "☑ @助手-big-…ave-别处", "☑ #翻译"}));
    const auto& mentions = bed.runtime->assistant().assistantState().mentions;
    // Eight note picks leave six mentions: the second pick of A adds nothing, and neither does the
    // one without a UUID.
    ASSERT_EQ(mentions.size(), 6u);
    EXPECT_EQ(mentions[0].title, "周会|第二季度") << "only the first bar separates";

    // Mentions and the skill leave the bar when toggled, unlike the selection and the note, which
    // stay with an empty box.
    bed.runtime->assistant().toggleAssistantContext("mention:A");
    bed.runtime->assistant().toggleAssistantContext("skill");
    EXPECT_EQ(bed.contextTitles(), (std::vector<std::string>{"☑ 整篇「周报草稿第一…计划说明书」", "☑ @笔记", "☑ @Weekly standup",
                                                             "☑ @Weekly s…he team", "☑ @助手-big-…t-leave",
                                                             "☑ @助手-big-…ave-别处"}));
}

TEST(AssistantOpening, TheAssistantShortcutOpensAndClosesItAndStoppingHidesIt) {
    AssistantContextBed bed;
    bed.start();
    constexpr uint16_t keyO = 31;
    // Quick open is brought up first, so that opening the assistant has a panel to close.
    bed.key(keyO, EventFlags::command);
    ASSERT_TRUE(bed.runtime->quickOpener().panel().panel()->isVisible());
    bed.key(USKeyboard::a, EventFlags::command | EventFlags::option);
    EXPECT_TRUE(bed.panel().isShown());
    EXPECT_FALSE(bed.runtime->quickOpener().panel().panel()->isVisible()) << "one panel of the navigator at a time";
    bed.key(USKeyboard::a, EventFlags::command | EventFlags::option);
    EXPECT_FALSE(bed.panel().isShown());

    // Opened once more, since the second press closed it and stopping would otherwise have nothing
    // to hide.
    bed.key(USKeyboard::a, EventFlags::command | EventFlags::option);
    bed.runtime->stop();
    EXPECT_FALSE(bed.panel().isShown()) << "a stopped enhancement shows no assistant";
}

TEST(AssistantOpening, TakesTheKeysFromQuickOpenAndGivesThemUpToAClickIntoTheNote) {
    AssistantContextBed bed;
    // Declared after the bed whose windows, loop and screens it is given, so it is destroyed
    // before them.
    WindowPresenter presenter(bed.ui, bed.session.loop(), bed.desktop.connection, bed.desktop.screens);
    bed.start();
    constexpr uint16_t keyO = 31;
    // Through the key tap, as the user presses them; the presenter looks after each.
    bed.key(keyO, EventFlags::command);
    bed.key(USKeyboard::a, EventFlags::command | EventFlags::option);
    bed.session.advance(0.1);  // the presenter's look
    EXPECT_FALSE(bed.runtime->quickOpener().panel().panel()->isVisible());
    ASSERT_TRUE(bed.panel().panel()->isKey());
    // The assistant's panel is key, so the typed character lands in its input and not in the note.
    bed.type("问");
    EXPECT_EQ(bed.panel().input(), "问");

    // A click into the note's body: Notes comes forward and the caret goes where the click was.
    bed.session.hands().activate("com.apple.Notes");
    // The caret goes to the very start, which is why the letters typed next must stand before 周报.
    bed.session.hands().select({0_u16, 0_u16});
    bed.session.settle();
    bed.type("XY");
    EXPECT_TRUE(bed.text().starts_with("XY周报")) << bed.text();
    // The panel keeps what was typed into it earlier and gets none of the later letters, though it
    // is still on screen.
    EXPECT_EQ(bed.panel().input(), "问");
    EXPECT_TRUE(bed.panel().isShown()) << "the assistant stays beside the note";
    EXPECT_FALSE(bed.panel().panel()->isKey());
}
