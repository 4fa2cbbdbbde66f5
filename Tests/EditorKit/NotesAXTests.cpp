/*
 * Drives NotesAX against a simulated Notes session: capturing the focused body as a snapshot,
 * telling which stored note that body is, and clicking into the body to focus it. A NotesOnScreen
 * is set up per case, with doubles for the workspace, accessibility and event posting placed
 * between the session and the NotesAX under test. A case bends the session or a double first, then
 * makes the call, and compares either the snapshot or the failure text that failureOf returns,
 * which is "no failure" when nothing was thrown. Identification without the body's identifier
 * rests on the window's title, the stored notes and what an earlier capture found, so the order of
 * captures and typing matters there.
 */
#include "EditorKit/NotesAX.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EditorKit/EditorEnvironment.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/SQLiteDatabase.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Text/RTF.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/NotesDoubles.h"
#include "Tests/NotesSim/RunShorthand.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

// Notes in the session, read the way the editor reads it.
struct NotesOnScreen {
    // Members are initialised in the order they are declared: the environment and the doubles take
    // their parts from bed, and ax calls services(), which reads the doubles. Moving bed down or
    // ax up would read members that are not built yet.
    SessionTestbed bed;
    EditorEnvironment environment{bed.loop(), bed.desktop().pasteboards};
    std::shared_ptr<FrontmostWorkspace> workspace = std::make_shared<FrontmostWorkspace>();
    // Wraps the session's own accessibility, so a test scripts only the answers it cares about and
    // the rest still come from the simulated Notes.
    std::shared_ptr<ScriptedAccessibility> accessibility = std::make_shared<ScriptedAccessibility>(bed.desktop().accessibility);
    std::shared_ptr<RecordedPosting> posting = std::make_shared<RecordedPosting>(bed.desktop().eventPosting);
    NotesAX ax{services(), environment};

    explicit NotesOnScreen(const SessionTestbed::Options& options) : bed(options) {}

    // Hands out the session's desktop with three services replaced by the doubles. The pointers
    // are shared with the fixture, so a change a test makes after construction, such as another
    // frontmost application, still reaches ax.
    DesktopServices services() {
        DesktopServices desktop = bed.desktop();
        desktop.workspace = workspace;
        desktop.accessibility = accessibility;
        desktop.eventPosting = posting;
        return desktop;
    }
    // Snapshots carry the identifier in upper case, also when Notes reports it in lower case, so
    // this is the form to compare them with.
    std::string upperUUID() const { return Unicode::uppercased(bed.noteUUID()); }
};

SessionTestbed::Options noteReading(std::string text, std::vector<ParsedRun> runs = {}) {
    return {.body = {std::move(text), std::move(runs)}};
}


}  // namespace

TEST(NotesAXCapture, ReadsTheFocusedBodyOrRefusesWhatIsUnsure) {
    struct Case {
        const char* name;
        std::string body;
        std::function<void(NotesOnScreen&)> arrange;
        std::optional<std::string> expected;  // the expected UUID; "*" for the note's own in lower case
        std::string failure;
        std::function<void(NotesOnScreen&, const EditorSnapshot&)> check;
    };
    // A placeholder, because the note's UUID is not known while the table is built: each case gets
    // its own session later, in the loop.
    const std::string lowerUUIDMark = "*";
    std::vector<Case> cases{
        {"an empty body", "", nullptr, std::nullopt, "no failure",
         [](NotesOnScreen&, const EditorSnapshot& snapshot) {
             EXPECT_EQ(snapshot.text.utf8(), "");
             EXPECT_EQ(snapshot.selection, (UTF16Range{0_u16, 0_u16}));
             EXPECT_FALSE(snapshot.isComposing());
             EXPECT_EQ(snapshot.sessionListPrefix(), std::nullopt);
             EXPECT_EQ(snapshot.sessionBlockQuoteLevel(), 0);
             EXPECT_EQ(snapshot.sessionParagraphStyle(), std::nullopt);
             // With no character to look at, the other readers report nothing found, but the link
             // check answers true.
             EXPECT_TRUE(snapshot.sessionInLink());
         }},
        {"nothing marked, reported at (-1, 0)", "Plan\nabc", nullptr, std::nullopt, "no failure",
         [](NotesOnScreen& notes, const EditorSnapshot& snapshot) {
             EXPECT_EQ(snapshot.uuid, notes.upperUUID());
             // The (-1, 0) report becomes an empty range at 0, which means that nothing is being
             // composed. It must stay distinct from a missing range, which a later case shows is
             // refused by checked.
             EXPECT_EQ(snapshot.markedRange, (UTF16Range{0_u16, 0_u16}));
             EXPECT_FALSE(snapshot.isComposing());
             EXPECT_EQ(snapshot.currentLine(), "abc");
             // Counted from the line's start: the caret is at 8 and "abc" starts at 5, so 8 - 5 =
             // 3.
             EXPECT_EQ(snapshot.lineCaret(), 3_u16);
             // Made of the UUID, the selection's location and length, and the text, so a moved
             // caret changes it as much as an edit does.
             EXPECT_EQ(snapshot.signature(), notes.upperUUID() + "|8|0|Plan\nabc");
             EXPECT_FALSE(snapshot.inTable);
             EXPECT_EQ(notes.ax.checked(snapshot, true).text.utf8(), "Plan\nabc");
         }},
        {"a body in a table's cell", "Plan\nabc",
         [](NotesOnScreen& notes) {
             // Changes the answer on its way back: an element that reports the role AXScrollArea
             // now reports AXCell, which makes the body look as if it sat in a table's cell. Other
             // roles pass unchanged.
             notes.accessibility->attributeChange = [](std::string_view name, AXResult<SessionValue>& answer) {
                 if (name == "AXRole" && answer == AXResult<SessionValue>("AXScrollArea")) answer = SessionValue("AXCell");
             };
         },
         std::nullopt, "no failure", [](NotesOnScreen&, const EditorSnapshot& snapshot) { EXPECT_TRUE(snapshot.inTable); }},
        {"an input method composing", "Plan\n", [](NotesOnScreen& notes) { notes.bed.hands().compose("zhou"); },
         std::nullopt, "no failure",
         [](NotesOnScreen& notes, const EditorSnapshot& snapshot) {
             // Capturing during composition succeeds and only marks the snapshot; it is checked
             // that refuses, with a conflict.
             EXPECT_TRUE(snapshot.isComposing());
             EXPECT_EQ(failureOf([&] { notes.ax.checked(snapshot, false); }), conflictText());
         }},
        {"a marked range Notes does not report", "Plan\n",
         [](NotesOnScreen& notes) { notes.bed.core().notes().setFaults({.noMarkedRange = true}); },
         std::nullopt, "no failure",
         [](NotesOnScreen& notes, const EditorSnapshot& snapshot) {
             // An unreported marked range stays absent rather than turning into an empty one.
             // Whether something is being composed is then unknown, and checked refuses it just as
             // it refuses a composition.
             EXPECT_EQ(snapshot.markedRange, std::nullopt);
             EXPECT_EQ(failureOf([&] { notes.ax.checked(snapshot, false); }), conflictText());
         }},
        {"a lower-case identifier", "Plan\n",
         [](NotesOnScreen& notes) {
             // Both the identifier on screen and the expected UUID are in lower case here, so the
             // case covers the comparison as well as the upper-case result.
             notes.accessibility->bodyAnswers.emplace("AXIdentifier", "Note[id=" + Unicode::asciiLowercased(notes.bed.noteUUID()) + "]");
         },
         lowerUUIDMark, "no failure", [](NotesOnScreen& notes, const EditorSnapshot& snapshot) { EXPECT_EQ(snapshot.uuid, notes.upperUUID()); }},
        {"another note expected", "Plan\n", nullptr, "00000000-0000-0000-0000-000000000000", conflictText(), nullptr},
        {"a selection beyond the end", "Plan\n",
         [](NotesOnScreen& notes) { notes.accessibility->bodyAnswers.emplace("AXSelectedTextRange", UTF16Range{3_u16, 9_u16}); },
         std::nullopt, "INVALID_ARGUMENT: 正文选区已变化，请重新选择。", nullptr},
        {"Notes not frontmost", "Plan\n", [](NotesOnScreen& notes) { notes.workspace->front = RunningApplication{77, "com.other.App"}; },
         std::nullopt, "PERMISSION_AX: 请让备忘录位于前台并点击正文编辑区。", nullptr},
        {"no accessibility trust", "Plan\n", [](NotesOnScreen& notes) { notes.bed.hands().revoke({"accessibility"}); },
         std::nullopt, "PERMISSION_AX: 请让备忘录位于前台并点击正文编辑区。", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotesOnScreen notes(noteReading(c.body));
        if (c.arrange) c.arrange(notes);
        // Resolves the placeholder now that the session has its note. A case without an
        // expectation compares unequal to the mark and passes nullopt on, which accepts whichever
        // note is shown.
        auto expected = c.expected == lowerUUIDMark ? std::optional(Unicode::asciiLowercased(notes.bed.noteUUID())) : c.expected;
        // Declared outside the lambda so that it stays empty when capture throws; the case's check
        // then does not run.
        std::optional<EditorSnapshot> snapshot;
        EXPECT_EQ(failureOf([&] { snapshot = notes.ax.capture(expected); }), c.failure);
        if (snapshot && c.check) c.check(notes, *snapshot);
    }
}

TEST(NotesAXCapture, ReadersOfTheCaretsLineAndItsLook) {
    // The runs cover the 14 units of the text: the title with its break at 0 to 5, a bold "milk"
    // at 5 to 9, and " tea" with its break at 9 to 14.
    NotesOnScreen notes(noteReading("Plan\nmilk tea\n", {run(5, {.styleType = StoredStyle::title}),
                                                         run(4, {.styleType = StoredStyle::bullet, .fontWeight = 1}),
                                                         run(5, {.styleType = StoredStyle::bullet})}));
    auto atEnd = notes.ax.capture();  // on the empty last line
    EXPECT_EQ(atEnd.lineRange(), (UTF16Range{14_u16, 0_u16}));
    // No character stands at 14, so there is no paragraph style to report, although the list
    // prefix below is still found.
    EXPECT_EQ(atEnd.sessionParagraphStyle(), std::nullopt);
    EXPECT_TRUE(atEnd.sessionListPrefix());  // of the text's last character, the list's line break

    notes.bed.hands().select({7_u16, 0_u16});
    auto inList = notes.ax.capture();
    // The range counts the line break, 8 letters and 1 break making 9, while currentLine leaves
    // the break out.
    EXPECT_EQ(inList.lineRange(), (UTF16Range{5_u16, 9_u16}));
    EXPECT_EQ(inList.currentLine(), "milk tea");
    EXPECT_EQ(inList.lineCaret(), 2_u16);
    EXPECT_TRUE(inList.sessionListPrefix());
    EXPECT_EQ(inList.sessionBlockQuoteLevel(), 0);
    // The style must hold over the whole range: "milk" alone is bold, "milk tea" is not because of
    // " tea", and an empty range does not count as bold.
    EXPECT_TRUE(inList.sessionHasInlineStyle("bold", {5_u16, 4_u16}));
    EXPECT_FALSE(inList.sessionHasInlineStyle("bold", {5_u16, 8_u16}));
    EXPECT_FALSE(inList.sessionHasInlineStyle("bold", {5_u16, 0_u16}));

    // Counted from here, after the readers above have made their own reads, so that only the reads
    // below are measured.
    int reads = notes.accessibility->parameterizedReads;
    inList.sessionAttributed({9_u16, 4_u16});
    inList.sessionAttributed({9_u16, 4_u16});
    // Copies share what was already read: three requests for the same range, one of them through
    // the copy, cost a single read. The shorter range below is read anew although the first one
    // contains it.
    auto copy = inList;
    copy.sessionAttributed({9_u16, 4_u16});
    EXPECT_EQ(notes.accessibility->parameterizedReads, reads + 1);
    inList.sessionAttributed({9_u16, 3_u16});
    EXPECT_EQ(notes.accessibility->parameterizedReads, reads + 2);

    auto italic = RTF::read(inList.sessionCharacterStyleRTF(5_u16, "italic"));
    auto upright = RTF::read(inList.sessionCharacterStyleRTF(5_u16, std::nullopt));
    // Stops the test before the font names are dereferenced below; the slant is judged from the
    // face each name stands for.
    ASSERT_TRUE(italic.runs().front().attributes.fontName && upright.runs().front().attributes.fontName);
    EXPECT_TRUE(FontCatalogue::face(*italic.runs().front().attributes.fontName)->italic);
    EXPECT_FALSE(FontCatalogue::face(*upright.runs().front().attributes.fontName)->italic);

    // The range ends at 12 + 9 = 21, beyond the text's 14 units.
    EXPECT_EQ(failureOf([&] { inList.sessionAttributed({12_u16, 9_u16}); }), "INVALID_ARGUMENT: 正文选区已变化，请重新选择。");
    // The range asked for below is valid, so the refusal comes from the infinite width alone.
    notes.accessibility->parameterizedAnswers.emplace(
        "AXBoundsForRange", SessionRect{400, 120, std::numeric_limits<double>::infinity(), 18});
    EXPECT_EQ(failureOf([&] { inList.sessionBounds({5_u16, 4_u16}); }), "READ_FAILED: 无法定位正文选区。");
}

TEST(NotesAXIdentification, MatchesTheScreenWithStoredNotesAndRefusesEveryDoubt) {
    const ParsedNote plan{"Plan\nabc", {}};
    const ParsedNote otherPlan{"Plan\nxyz", {}};
    struct Case {
        const char* name;
        ParsedNote body;
        std::vector<ParsedNote> otherNotes;
        // Between a first capture, which identifies the note, and the one whose outcome counts.
        std::function<void(NotesOnScreen&)> between;
        std::string failure;
    };
    // Types without settling, so the window shows "abcd" while the stored body is still "abc". An
    // earlier identification carries the note over this gap, but not when a second stored note
    // bears the same title.
    auto typeAtEnd = [](NotesOnScreen& notes) { notes.bed.hands().type("d"); };
    std::vector<Case> cases{
        {"the title and body of one note", plan, {otherPlan}, nullptr, "no failure"},
        {"two notes of the same title and body", plan, {plan}, nullptr, "READ_FAILED: 标题与正文仍对应多条笔记，已拒绝操作。"},
        {"typing ahead of the save: the same body still shows that note", plan, {}, typeAtEnd, "no failure"},
        {"typing ahead of the save under a title two notes bear", plan, {otherPlan}, typeAtEnd,
         "READ_FAILED: 标题重复且编辑后的正文无法唯一匹配，已拒绝操作。"},
        // The window's title names the note until Notes saves the new one.
        {"typing a new first line", plan, {},
         [](NotesOnScreen& notes) {
             // The typed word replaces the selected "Plan", so the body's first line no longer
             // matches the stored title.
             notes.bed.hands().select({0_u16, 4_u16});
             notes.bed.hands().type("Goal");
         },
         "no failure"},
        {"a body without a first line", {"\nabc", {}}, {}, nullptr, "READ_FAILED: 无法确认当前笔记标题。"},
        // The window shows a checklist's text without the ballot boxes its stored form is compared in.
        {"a checklist", {"Plan\nmilk", {run(5), run(4, {.styleType = StoredStyle::checklist, .checklistDone = 0})}}, {}, nullptr,
         "READ_FAILED: 当前正文无法与笔记标题唯一匹配，已拒绝操作。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the body's identifier, which would otherwise name the note directly and leave
        // nothing to match.
        NotesOnScreen notes({.body = c.body, .faults = {.hideIdentifier = true}, .otherNotes = c.otherNotes});
        if (c.between) {
            // This capture is part of the setup: it gives the editor an identification to remember
            // before the text moves ahead of the store. If it fails, the outcome below would mean
            // nothing.
            ASSERT_EQ(notes.ax.capture().uuid, notes.bed.noteUUID());
            c.between(notes);
        }
        std::string uuid;
        EXPECT_EQ(failureOf([&] { uuid = notes.ax.capture().uuid; }), c.failure);
        if (c.failure == "no failure") {
            EXPECT_EQ(uuid, notes.bed.noteUUID());
        }
    }
}

TEST(NotesAXIdentification, TheLastIdentificationHoldsOnlyForTheSameBodyInTheSameWindow) {
    NotesOnScreen notes({.body = {"Plan\nabc", {}}, .faults = {.hideIdentifier = true}});
    auto first = notes.ax.capture();
    notes.bed.hands().type("d");
    auto body = notes.bed.body();
    auto window = *notes.ax.element(body, "AXWindow");
    // The stored text lacks the "d", so the store cannot confirm this body; the answer comes from
    // the capture above.
    EXPECT_EQ(notes.ax.resolveUUID(body, SessionTestbed::notesPID, window, "Plan", "Plan\nabcd"), first.uuid);
    // The body's parent serves as some element other than its window. Title and text stay the
    // same, so the changed window alone causes the refusal, as the changed process does in the
    // call after it.
    auto anotherWindow = *notes.ax.element(body, "AXParent");
    EXPECT_EQ(failureOf([&] { notes.ax.resolveUUID(body, SessionTestbed::notesPID, anotherWindow, "Plan", "Plan\nabcd"); }),
              "READ_FAILED: 当前正文无法与笔记标题唯一匹配，已拒绝操作。");
    EXPECT_EQ(failureOf([&] { notes.ax.resolveUUID(body, SessionTestbed::notesPID + 1, window, "Plan", "Plan\nabcd"); }),
              "READ_FAILED: 当前正文无法与笔记标题唯一匹配，已拒绝操作。");
}

// The focus check and the pass capture at each key: the database is read when Notes shows a note, not
// at each key typed in it.
TEST(NotesAXIdentification, ABodyNamedOnceStaysItsNoteUntilNotesShowsAnother) {
    NotesOnScreen notes({.body = {"Plan\nabc", {}}, .faults = {.hideIdentifier = true}, .otherNotes = {{"Goal\nxyz", {}}}});
    ASSERT_EQ(notes.ax.capture().uuid, notes.bed.noteUUID());
    // A capture that read the database again would find no note of that title any more.
    SQLiteDatabase(notes.bed.database().string()).write([](SQLiteConnection& db) {
        // Changes the stored title behind the editor's back, so a second lookup by the title
        // "Plan" would fail visibly instead of quietly giving the same answer.
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZTITLE1 = 'Renamed' WHERE ZTITLE1 = 'Plan'");
    });
    notes.bed.hands().type("d");
    notes.bed.settle();
    std::string uuid;
    EXPECT_EQ(failureOf([&] { uuid = notes.ax.capture().uuid; }), "no failure");
    EXPECT_EQ(uuid, notes.bed.noteUUID());

    // The remembered name must not outlive the note it was given for. The second note's title was
    // not changed above, so it can still be looked up.
    notes.bed.hands().openNote(notes.bed.otherUUIDs().front());
    notes.bed.settle();
    EXPECT_EQ(failureOf([&] { uuid = notes.ax.capture().uuid; }), "no failure");
    EXPECT_EQ(uuid, notes.bed.otherUUIDs().front());
}

TEST(NotesAXFocusBody, ClicksNearTheBodysLowerLeftCornerOnlyWhenNothingCoversIt) {
    struct Case {
        const char* name;
        // A function, because the UUID exists only once the case's session is built. An empty
        // result asks for whichever body shows.
        std::function<std::string(NotesOnScreen&)> uuid;
        std::function<void(NotesOnScreen&)> arrange;
        // Stands both for the answer of focusBody and for whether a click is posted; the two must
        // agree.
        bool clicks;
    };
    auto own = [](NotesOnScreen& notes) { return notes.bed.noteUUID(); };
    std::vector<Case> cases{
        {"the note's body", own, nullptr, true},
        {"any body, when only one shows", [](NotesOnScreen&) { return std::string(); }, nullptr, true},
        {"a body covered by another window", own,
         [](NotesOnScreen& notes) { notes.accessibility->shownOnTop = AXElement{9000, 2}; }, false},
        {"another note", [](NotesOnScreen&) { return std::string("00000000-0000-0000-0000-000000000000"); }, nullptr,
         false},
        {"a body too small to click", own,
         [](NotesOnScreen& notes) { notes.accessibility->bodyAnswers.emplace("AXSize", SessionSize{40, 500}); },
         false},
        {"Notes not frontmost", own, [](NotesOnScreen& notes) { notes.workspace->front.reset(); }, false},
        // The body has to be told by the database, which cannot be read.
        {"a body without its identifier over a broken database", own,
         [](NotesOnScreen& notes) {
             notes.bed.hands().setFaults({"no-identifier"});
             // Without the table the fallback lookup fails, and focusBody must answer false rather
             // than let the error out, since the call below is not wrapped in failureOf.
             SQLiteDatabase(notes.bed.database().string()).write([](SQLiteConnection& db) { db.execute("DROP TABLE ZICCLOUDSYNCINGOBJECT"); });
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotesOnScreen notes(noteReading("Plan\nabc"));
        // Puts the caret at the start so that a click shows: it moves the caret to 8, and without
        // one it stays at 0.
        notes.bed.hands().select({0_u16, 0_u16});
        if (c.arrange) c.arrange(notes);
        EXPECT_EQ(notes.ax.focusBody(c.uuid(notes)), c.clicks);
        // Lets the session handle the posted click before its selection is observed.
        notes.bed.settle();
        if (!c.clicks) {
            EXPECT_TRUE(notes.posting->clicks.empty());
            EXPECT_EQ(notes.bed.observe().selection, (UTF16Range{0_u16, 0_u16}));
            continue;
        }
        // The body stands at (400, 120), 640 by 600: 60 in from its left, 24 up from its bottom.
        SessionPoint at{460, 696};
        // One press and one release at the same point, in that order: x is 400 + 60 = 460, and y
        // is 120 + 600 - 24 = 696.
        EXPECT_EQ(notes.posting->clicks, (std::vector<PostedClick>{{at, true}, {at, false}}));
        EXPECT_EQ(notes.bed.observe().selection, (UTF16Range{8_u16, 0_u16}));  // below the text: its end
    }
}
