/*
 * Runs the editor's actions against a simulated Notes session and checks what each does to the
 * note and how it refuses. A test captures a snapshot, hands it to an action and compares the
 * failure text and the body the session then shows; a body changed since the capture ends in a
 * conflict. ActionsBench puts a scripted layer over the session's accessibility, whose hooks alter
 * or refuse single settings and reads, and answers the backup's reads of the note itself.
 * Selecting, replacing and sending keys are direct calls, while prepare() and replaceText() are
 * tasks that back the note up first and need the session's loop to run.
 */
#include "EditorKit/EditorActions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditorKit/EditorEnvironment.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "NoteKitCore/Scripting/NoteBackup.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Tasks/TaskScope.h"
#include "Tests/EditorKit/NotesDoubles.h"
#include "Tests/EditorKit/NotesOriginals.h"
#include "Tests/EditorKit/TaskOutcome.h"
#include "Tests/Support/FailureOf.h"
#include "Tests/Support/Gate.h"
#include "Tests/Support/ScratchFolder.h"
#include "Tests/Support/SessionTestbed.h"

using namespace velloran;

namespace {

// A Notes session showing one note, and the editor's actions over it; their reads of the note through
// Notes are answered by the test.
class ActionsBench {
public:
    static constexpr const char* body = "周报\n本周完成了演示。";
    // In UTF-16 units: 2 for the title, 1 for the line break and 8 for the second line. The range
    // cases below rest on it, so it must change with body.
    static constexpr int64_t bodyLength = 11;

    ActionsBench() {
        auto store = std::make_shared<StoreReader>();
        auto meta = store->metaForUUID(session.noteUUID());
        // Registered under the note's script ID with the title from the store, so the database and
        // Notes agree about the note.
        originals->answer(*meta.ref.scriptID, {meta.title, "<div>周报</div>", false, false});
        // The library gets a function and asks for the read-only state when it needs it. The flag
        // is atomic because the backup runs off the main thread.
        library = std::make_shared<EditorLibrary>(store, backups(), true, [this] { return readOnly.load(); }, originals,
                                                  session.clock());
        // A copy: only the actions see the scripted accessibility and the substitute workspace,
        // while the session keeps its own.
        auto desktop = session.desktop();
        desktop.accessibility = notes;
        desktop.workspace = std::make_shared<FrontmostWorkspace>();
        actions = std::make_unique<EditorActions>(library, desktop, environment);
    }

    EditorSnapshot capture() { return actions->notesAX().capture(); }
    std::string text() { return session.observe().body.text; }
    std::filesystem::path backups() const { return std::filesystem::path(std::getenv("HOME")) / "backups"; }
    size_t backupCount() const { return filesUnder(backups()); }

    // Runs the task until it ends and says how, as failureOf() does.
    std::string finish(Task<void> task) { return outcomeOf(session.tasks(), std::move(task)); }

    // Declared first because the environment and the scripted accessibility are built from it;
    // actions comes last, so it is destroyed before everything it uses.
    SessionTestbed session{{.body = ParsedNote{body, {}}}};
    EditorEnvironment environment{session.loop(), session.desktop().pasteboards};
    std::shared_ptr<ScriptedAccessibility> notes = std::make_shared<ScriptedAccessibility>(session.desktop().accessibility);
    std::shared_ptr<NotesOriginals> originals = std::make_shared<NotesOriginals>();
    std::atomic<bool> readOnly = false;
    std::shared_ptr<EditorLibrary> library;
    std::unique_ptr<EditorActions> actions;
};

const std::string outsideTheText = "INVALID_ARGUMENT: 正文选区已变化，请重新选择。";

}  // namespace

TEST(EditorActions, SelectsOnlyWithinTheTextOfAnUnchangedBodyAndReadsTheSelectionBack) {
    struct Case {
        std::string name;
        UTF16Range range;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a word", {3_u16, 2_u16}, "no failure"},
        {"the caret at the very end", {UTF16Offset(ActionsBench::bodyLength), 0_u16}, "no failure"},
        {"the whole body", {0_u16, UTF16Offset(ActionsBench::bodyLength)}, "no failure"},
        {"one unit past the end", {UTF16Offset(ActionsBench::bodyLength), 1_u16}, outsideTheText},
        {"a negative location", {UTF16Offset(-1), 1_u16}, outsideTheText},
    };
    ActionsBench bench;
    for (const auto& c : cases) {
        auto snapshot = bench.capture();
        EditorSnapshot selected;
        EXPECT_EQ(failureOf([&] { selected = bench.actions->select(c.range, snapshot); }), c.expected) << c.name;
        if (c.expected == "no failure") {
            EXPECT_EQ(selected.selection, c.range) << c.name;
            // The returned snapshot shows what the action read back, the session what Notes really
            // selected; both must match the request.
            EXPECT_EQ(bench.session.observe().selection, c.range) << c.name;
        }
    }

    // With the caret at the end the x lands behind the text, so the range {0, 1} is still valid
    // and only the changed body can cause the refusal.
    bench.session.hands().select({UTF16Offset(ActionsBench::bodyLength), 0_u16});
    auto stale = bench.capture();
    bench.session.hands().type("x");
    EXPECT_EQ(failureOf([&] { bench.actions->select({0_u16, 1_u16}, stale); }), conflictText()) << "the body changed first";

    // Carries out each range one unit further on: {0, 1} becomes {1, 1}. The setting itself
    // succeeds, so only reading the selection back reveals it.
    bench.notes->settingCarriedOut = [](std::string_view, const SessionValue& value) {
        const auto* range = value.as<UTF16Range>();
        return range ? SessionValue(UTF16Range{range->location + 1_u16, range->length}) : value;
    };
    EXPECT_EQ(failureOf([&] { bench.actions->select({0_u16, 1_u16}, bench.capture()); }), conflictText()) << "the caret went elsewhere";
    bench.notes->settingCarriedOut = nullptr;
    // Now the setting itself is refused, which is reported as a failed write and not as a
    // conflict.
    bench.notes->settingRefusal = AXError::cannotComplete;
    EXPECT_EQ(failureOf([&] { bench.actions->select({0_u16, 1_u16}, bench.capture()); }), "WRITE_FAILED: 无法设置正文选区。");
}

TEST(EditorActions, ReplacesARangeAndProvesNotesShowsExactlyTheResult) {
    ActionsBench bench;
    // A range of length 0 inserts. The returned snapshot shows the new body and serves the next
    // call, where offset 4 is the first unit after "周报：" and the line break.
    auto inserted = bench.actions->replace({2_u16, 0_u16}, "：", bench.capture());
    EXPECT_EQ(inserted.text.utf8(), "周报：\n本周完成了演示。");
    auto deleted = bench.actions->replace({4_u16, 2_u16}, "", inserted);
    EXPECT_EQ(bench.text(), "周报：\n完成了演示。");
    EXPECT_EQ(deleted.text.utf8(), bench.text());
    bench.actions->replace({4_u16, 2_u16}, "已经", deleted);
    EXPECT_EQ(bench.text(), "周报：\n已经了演示。");

    // As a real editor may: the trailing spaces of what was set are lost.
    bench.notes->settingCarriedOut = [](std::string_view, const SessionValue& value) {
        // Only values with text are trimmed; the selected range passes through unchanged. "日报  "
        // arrives as "日报", so the body differs from the expected result.
        auto text = value.text() ? *value.text() : std::string();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return value.text() ? SessionValue(text) : value;
    };
    EXPECT_EQ(failureOf([&] { bench.actions->replace({0_u16, 2_u16}, "日报  ", bench.capture()); }), conflictText());
    EXPECT_EQ(bench.text(), "日报：\n已经了演示。") << "what Notes did stays; the caller undoes it";
    bench.notes->settingCarriedOut = nullptr;

    // The input method starts once the range is selected, before the text goes in.
    int markedReads = 0;
    // Setting the range restarts the count, so the first marked-range read after it is normal and
    // the second fails, which falls between selecting and writing.
    bench.notes->settingCarriedOut = [&](std::string_view name, const SessionValue& value) {
        if (name == "AXSelectedTextRange") markedReads = 0;
        return value;
    };
    bench.notes->beforeRead = [&](std::string_view name) {
        if (name == "AXTextInputMarkedRange" && ++markedReads == 2)
            bench.notes->bodyAnswers.insert_or_assign("AXTextInputMarkedRange", AXResult<SessionValue>(AXError::failure));
    };
    // Far below zero, so reads made before the range is set cannot bring the count to 2.
    markedReads = -100;
    EXPECT_EQ(failureOf([&] { bench.actions->replace({0_u16, 2_u16}, "月报", bench.capture()); }), conflictText());
    EXPECT_EQ(bench.text(), "日报：\n已经了演示。") << "nothing written into a composition";
    bench.notes->beforeRead = nullptr;
    bench.notes->settingCarriedOut = nullptr;
    // The failing answer stays in place until removed and would also decide the next case.
    bench.notes->bodyAnswers.clear();

    // The snapshot is captured during the composition, so the refusal comes from the composition
    // and not from a body changed since.
    bench.session.hands().compose("ni");
    EXPECT_EQ(failureOf([&] { bench.actions->replace({0_u16, 1_u16}, "今", bench.capture()); }), conflictText())
        << "never while the input method composes";
}

TEST(EditorActions, SendsMarkedKeysOnlyWhenItMayPostEvents) {
    ActionsBench bench;
    bench.session.hands().select({0_u16, 0_u16});
    bench.actions->sendKey(USKeyboard::a, 0, bench.capture());
    // Lets the posted key reach Notes before the text is compared.
    bench.session.settle();
    EXPECT_EQ(bench.text(), std::string("a") + ActionsBench::body);

    bench.session.hands().revoke({"post"});
    EXPECT_EQ(failureOf([&] { bench.actions->sendKey(USKeyboard::a, 0, bench.capture()); }),
              "PERMISSION_AX: 请允许 Quorvel 发送键盘事件。");
    // Without this, a key that was posted after all might still be on its way and go unnoticed.
    bench.session.settle();
    EXPECT_EQ(bench.text(), std::string("a") + ActionsBench::body);

    // Posting is still revoked, so both refusals apply to this snapshot; the conflict text shows
    // which is checked first.
    auto stale = bench.capture();
    bench.session.hands().type("b");
    EXPECT_EQ(failureOf([&] { bench.actions->sendKey(USKeyboard::a, 0, stale); }), conflictText()) << "the unchanged check comes first";
}

TEST(EditorActions, PrepareBacksUpOffTheMainThreadThenChecksTheBodyAndTheGuard) {
    ActionsBench bench;
    EXPECT_EQ(bench.finish(bench.actions->prepare(bench.capture(), false)), "no failure");
    EXPECT_EQ(bench.backupCount(), 1u);

    int guarded = 0;
    // A changed body gives the same conflict text, so the count is what proves that the guard was
    // asked.
    bench.actions->writeInputGuard = [&] {
        ++guarded;
        throw VelloranError::conflict;
    };
    EXPECT_EQ(bench.finish(bench.actions->replaceText({0_u16, 0_u16}, "x", bench.capture(), false)), conflictText());
    EXPECT_EQ(guarded, 1);
    EXPECT_EQ(bench.text(), ActionsBench::body) << "nothing is written once the guard refuses";
    bench.actions->writeInputGuard = nullptr;

    // The last argument restricts the write to live-test notes, and this note's title lacks the
    // prefix.
    EXPECT_EQ(bench.finish(bench.actions->replaceText({0_u16, 0_u16}, "x", bench.capture(), true)),
              "INVALID_ARGUMENT: 实机测试仅限 Velloran测试 中的 VLLAB- 笔记。");
    EXPECT_EQ(bench.finish(bench.actions->replaceText({0_u16, 0_u16}, "x", bench.capture(), false)), "no failure");
    EXPECT_EQ(bench.text(), std::string("x") + ActionsBench::body);
    EXPECT_EQ(bench.backupCount(), 1u) << "one backup per note in 600 s";
}

TEST(EditorActions, TheMainLoopGoesOnWhileTheBackupRunsAndTypingMeanwhileStopsTheWrite) {
    ActionsBench bench;
    // Runs the task until its backup reads the note, does what the user does meanwhile on the main
    // thread, and lets the backup finish.
    auto duringTheBackup = [&](Task<void> task, const std::function<void()>& meanwhile) {
        Gate reading;
        Gate done;
        // Runs where the backup reads the note and holds it there. If that were the main thread,
        // done.wait() would block the very code that opens the gate.
        bench.originals->whileAnswering = [&] {
            reading.open();
            done.wait();
        };
        std::string outcome = "unfinished";
        // Declared after outcome, so the scope ends before the string that the task writes into.
        TaskScope scope(bench.session.tasks());
        scope.spawn(recordOutcome(std::move(task), &outcome));
        // Brings the task to the point where it waits for the backup; only then can reading open.
        bench.session.loop().runUntilIdle();
        EXPECT_TRUE(reading.wait());
        meanwhile();
        done.open();
        bench.session.settle();
        // The hook refers to the two gates of this call and must not outlive them.
        bench.originals->whileAnswering = nullptr;
        return outcome;
    };

    EXPECT_EQ(duringTheBackup(bench.actions->prepare(bench.capture(), false), [&] { bench.session.clock().advance(0.25); }),
              "no failure");

    // Without the reset the second backup would fall within the 600 s, the note would not be read
    // and the gate would not open.
    NoteBackup::resetThrottle();
    EXPECT_EQ(duringTheBackup(bench.actions->replaceText({0_u16, 0_u16}, "x", bench.capture(), false),
                              [&] { bench.session.hands().type("y"); }),
              conflictText());
    EXPECT_EQ(bench.text(), std::string(ActionsBench::body) + "y");
    EXPECT_EQ(bench.backupCount(), 2u) << "the backup stays";
}
