// The user goes on typing while the program converts, formats or inserts: at a key every 10 to 60 ms,
// every key lands in the note in its order, whatever the program's edit did meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "EditorKit/NoteNavigator.h"
#include "EditorLogic/Shortcut.h"
#include "NotesSim/Session/SessionCore.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/SQLiteDatabase.h"
#include "Platform/Text/StoredStyle.h"
#include "EditorLogic/TemplateVariables.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/AssistantBed.h"
#include "Tests/EditorKit/TemplateBed.h"
#include "Tests/EditorKit/TypingBed.h"

using namespace velloran;
using namespace velloran::Typing;

namespace {

// The meeting template's bed with further notes beside Plan: 另一条 unless the test names others.
struct MeetingBed : TemplateBed {
    explicit MeetingBed(std::vector<ParsedNote> others = {ParsedNote{"另一条\n正文", {}}})
        : TemplateBed(ParsedNote{"纪要\n议题：{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); },
                      std::move(others)) {}
};

struct Typed {
    const char* name;
    std::string keys;     // typed one character at a time on the empty line of "Plan\n\n尾"; ⏎ is Return
    std::string line;     // what that line holds in the end
    bool refuseMenu = false;  // the program's edit then fails
    bool nativeDividers = false;  // on a system whose Notes inserts dividers of its own
};

void typeWhileTheProgramEdits(double gap) {
    const std::vector<Typed> table{
        {"italic", "w _斜_后文", "w 斜后文"},
        {"bold", "v **粗**后文", "v 粗后文"},
        {"strike", "s ~~删~~后", "s 删后"},
        {"inline code", "c `码`后", "c 码后"},
        {"forms one after another", "v **粗**ab _斜_cd ~~删~~ef `码`gh *倾*ij", "v 粗ab 斜cd 删ef 码gh 倾ij"},
        {"link", "[链](https://x.cn)后", "链后"},
        {"title", "# 标题abc", "标题abc"},
        {"checklist", "[] 事项", "事项"},
        {"slash command", "/bt⏎x", "x"},
        {"template", "/mb⏎X", "纪要\n议题：X"},
        {"Markdown typed on during a template", "/mb⏎v **粗** *斜* ab", "纪要\n议题：v 粗 斜 ab"},
        {"note link", "/dqbjl⏎xy", "Planxy"},
        {"divider", "---⏎ab", "\uFFFC\nab", false, true},
        {"code fence, converted to nothing", "```abc", "```abc"},
        {"refused title", "# x", "# x", true},
        {"refused italic", "w _斜_后", "w _斜_后", true},
        {"refused link", "[链](https://x.cn)后", "[链](https://x.cn)后", true},
        {"refused slash command", "/bt⏎x", "/btx", true},
        {"refused template", "/mb⏎X", "/mbX", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(gap));
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        if (row.refuseMenu) bed.session.hands().setFaults({"refuse-menu"});
        if (row.nativeDividers) bed.session.hands().setSystemVersion("27.0.0");
        typeEach(bed, row.keys, gap);
        EXPECT_TRUE(settleDown(bed));
        std::string expected = "Plan\n" + row.line + "\n尾";
        EXPECT_EQ(bed.text(), expected);
        EXPECT_EQ(stored(bed), expected);
        EXPECT_EQ(bed.failuresLogged(), row.refuseMenu ? 1u : 0u) << bed.runtime->status();
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
    }
}

// Finds nothing: quick open shows, empty.
class EmptyNavigator : public NoteNavigator {
public:
    std::vector<NavigatorItem> search(const std::string&, const std::vector<std::string>&) override { return {}; }
    std::optional<std::string> latestNote(const std::vector<std::string>&) override { return std::nullopt; }
    std::vector<NavigatorItem> backlinks(const std::string&) override { return {}; }
};

}  // namespace

// Faster than the runtime hands keys on, as on a machine under load: a Return typed before the query's
// pass has run is still the menu's.
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery5ms) { typeWhileTheProgramEdits(0.005); }
// A burst: the key after a conversion's last one comes while the conversion still works.
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery10ms) { typeWhileTheProgramEdits(0.01); }
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery20ms) { typeWhileTheProgramEdits(0.02); }
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery40ms) { typeWhileTheProgramEdits(0.04); }
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery60ms) { typeWhileTheProgramEdits(0.06); }
TEST(TypingDuringEdits, EveryKeyLandsInOrderAtAKeyEvery200ms) { typeWhileTheProgramEdits(0.2); }

TEST(TypingDuringEdits, KeysTypedOverAToolbarFormatReplaceTheUsersOwnSelectionAfterIt) {
    for (double gap : {0.02, 0.04, 0.06}) {
        SCOPED_TRACE(gap);
        TemplateBed bed;
        bed.session.hands().select({0_u16, 4_u16});
        bed.session.settle();
        bed.session.advance(0.4);
        ASSERT_TRUE(bed.runtime->toolbarRuntime().toolbar().panel().isVisible());
        ASSERT_TRUE(View::press(bed.runtime->toolbarRuntime().toolbar().panel().render(), "B"));
        typeEach(bed, "新题", gap);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "新题\n\n尾");
        EXPECT_EQ(stored(bed), "新题\n\n尾");
        EXPECT_TRUE(hasBoldWeight(bed.runAt(0))) << "typed over bold text, the keys take its look";
    }
}

TEST(TypingDuringEdits, AfterAFailedConversionTheCaretStandsWhereTheUserLeftItAndNothingIsSelected) {
    for (const char* keys : {"# ", "w _斜_", "/bt⏎"}) {
        SCOPED_TRACE(keys);
        TemplateBed bed;
        bed.session.hands().setFaults({"refuse-menu"});
        typeEach(bed, keys, 0.5);
        EXPECT_TRUE(settleDown(bed));
        std::string line = std::string(keys) == "/bt⏎" ? "/bt" : keys;
        EXPECT_EQ(bed.text(), "Plan\n" + line + "\n尾");
        EXPECT_EQ(bed.session.observe().selection, (UTF16Range{5_u16 + UTF16Offset(Unicode::utf16Length(line)), 0_u16}));
        EXPECT_TRUE(bed.runtime->panels().isVisible());
    }
}

// The user typed on while a template went in, before its failure showed: the key lands after it, and
// the message stays until a key typed after it.
TEST(TypingDuringEdits, AFailuresMessageStaysWhenTheKeyTypedDuringTheInsertionLands) {
    for (double gap : {0.02, 0.04, 0.06}) {
        SCOPED_TRACE(gap);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        bed.session.hands().setFaults({"refuse-menu"});
        typeEach(bed, "/mb⏎X", gap);
        EXPECT_TRUE(settleDown(bed));
        ASSERT_EQ(bed.text(), "Plan\n/mbX\n尾");
        ASSERT_EQ(bed.failuresLogged(), 1u);
        EXPECT_TRUE(bed.runtime->panels().isVisible());
        typeEach(bed, "y", gap);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << "a key typed after the message takes it away";
    }
}

// The user leaves Notes the moment the template's query is selected to be replaced, and the insertion
// stops: the key typed meanwhile, which goes to Notes behind them, lands where the user typed it, after
// the query, not over the query still selected.
TEST(TypingDuringEdits, AKeyHeldForAnInsertionStoppedWithItsRangeSelectedLandsWhereTyped) {
    TemplateBed bed(ParsedNote{"纪要\n议题：{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); });
    bed.accessibility->settingCarriedOut = [&](std::string_view attribute, const SessionValue& value) {
        const auto* range = value.as<UTF16Range>();
        if (attribute == "AXSelectedTextRange" && range && *range == UTF16Range{5_u16, 4_u16})
            bed.session.hands().activate(std::string(SessionCore::otherBundleID));
        return value;
    };
    typeEach(bed, "/mb⏎X", 0.02);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 10, 0.01))
        << bed.text() << "|" << bed.runtime->status();
    bed.accessibility->settingCarriedOut = nullptr;
    bed.session.hands().activate("com.apple.Notes");
    bed.session.advance(0.5);
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(bed.text(), "Plan\n/mbX\n尾");
    EXPECT_EQ(stored(bed), bed.text());
}

// Keys typed while a template or a note link goes in belong to its note, whatever the user opens next.
// The program writes only the note on screen: opened before anything went in, the other note tells the
// user that the command's query stays as typed.
TEST(TypingDuringEdits, KeysHeldForAnInsertionWaitForTheirNoteAndTheUserIsToldWhenTheyOpenAnother) {
    struct Command {
        std::string query;
        std::string told;
    };
    const std::vector<Command> commands{
        {"/mb", "笔记「Plan」：写入前已离开，模板「纪要」没有插入，「/mb」仍留在原处。"},
        {"/dqbjl", "笔记「Plan」：写入前已离开，「当前笔记链接」没有插入，「/dqbjl」仍留在原处。"},
    };
    for (const auto& command : commands) {
        for (double later : {0.0, 0.08}) {
            SCOPED_TRACE(command.query + " and another note " + std::to_string(later) + " s later");
            MeetingBed bed;
            const std::string other = bed.session.otherUUIDs().at(0);
            // Keys typed before the content is on screen are held for it.
            typeEach(bed, command.query + "⏎XYZ", 0.02);
            wait(bed, later);
            ASSERT_EQ(bed.text(), "Plan\n" + command.query + "\n尾") << "nothing went in yet";
            ASSERT_EQ(bed.runtime->keys().held().count(), 3u);
            bed.session.hands().openNote(other);
            EXPECT_FALSE(settleDown(bed)) << "nothing settles while another note shows";
            bed.session.advance(2);
            EXPECT_EQ(bed.text(), "另一条\n正文") << "nothing of the first note's keys";
            EXPECT_EQ(bed.runtime->keys().held().count(), 3u);
            EXPECT_TRUE(bed.runtime->panels().isVisible());
            EXPECT_EQ(bed.runtime->panels().message(), command.told);
            EXPECT_EQ(bed.runtime->status(), command.told);

            bed.session.hands().openNote(bed.session.noteUUID());
            bed.session.advance(1);
            EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
            EXPECT_EQ(bed.text(), "Plan\n" + command.query + "XYZ\n尾") << "where the caret stood as the note was left";
            EXPECT_FALSE(bed.runtime->panels().isVisible()) << "the message stood at the other note";
            EXPECT_FALSE(bed.runtime->slashMenu().shows()) << "the query's command was chosen and failed";
            EXPECT_EQ(stored(bed, other), "另一条\n正文");
        }
    }
}

// The user types into one note while an edit holds the keys, opens another and types there too, and the
// hold ends wherever the user is by then: each key lands in its own note, where it was typed, once that
// note is shown, and no other note gets any.
TEST(TypingDuringEdits, KeysHeldInTwoNotesLandEachInItsOwnNoteWhereverTheHoldEnds) {
    struct End {
        const char* name;
        std::function<void(TemplateBed&)> take;
    };
    const std::vector<End> ends{
        {"in a third note", [](TemplateBed& bed) { bed.session.hands().openNote(bed.session.otherUUIDs().at(1)); }},
        {"back in the first note", [](TemplateBed& bed) { bed.session.hands().openNote(bed.session.noteUUID()); }},
        {"in the second note", [](TemplateBed&) {}},
        {"with another application in front of the second note",
         [](TemplateBed& bed) { bed.session.hands().activate(std::string(SessionCore::otherBundleID)); }},
        {"with another application in front of a third note",
         [](TemplateBed& bed) {
             bed.session.hands().openNote(bed.session.otherUUIDs().at(1));
             bed.session.advance(0.3);
             bed.session.hands().activate(std::string(SessionCore::otherBundleID));
         }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        MeetingBed bed({ParsedNote{"另一条\n正文", {}}, ParsedNote{"第三条\n内容", {}}});
        const std::string second = bed.session.otherUUIDs().at(0);
        const std::string third = bed.session.otherUUIDs().at(1);
        std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
        typeEach(bed, "X", 0.06);
        bed.session.hands().openNote(second);
        bed.session.advance(0.3);
        EXPECT_EQ(bed.runtime->panels().message(), CaretMessage::keysWaitingMessage("Plan"))
            << "the keys wait for the note they were typed in, while the edit lasts too";
        bed.session.hands().select({3_u16, 0_u16});
        bed.session.advance(0.3);
        typeEach(bed, "y", 0.06);
        EXPECT_TRUE(bed.runtime->panels().isVisible());
        EXPECT_EQ(bed.runtime->panels().message(), CaretMessage::keysHeldMessage) << "the second note is told too";
        end.take(bed);
        bed.session.advance(0.3);
        ASSERT_EQ(bed.runtime->keys().held().count(), 2u);
        hold.reset();
        bed.session.advance(1);

        // The user goes back to Notes, to the second note, then to the first.
        bed.session.hands().activate(std::string(NotesFocus::bundleID));
        bed.session.advance(0.3);
        bed.session.hands().openNote(second);
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), "另一条y\n正文");
        bed.session.hands().openNote(bed.session.noteUUID());
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), "Plan\nX\n尾");
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(stored(bed), "Plan\nX\n尾");
        EXPECT_EQ(stored(bed, second), "另一条y\n正文");
        EXPECT_EQ(stored(bed, third), "第三条\n内容");
    }
}

// The hold ends in the very turn the user opens another note, before any reading of Notes has seen it:
// the key still waits for its own note.
TEST(TypingDuringEdits, AHoldEndingAsTheUserOpensAnotherNoteKeepsItsKeysForTheirNote) {
    MeetingBed bed;
    const std::string other = bed.session.otherUUIDs().at(0);
    std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
    typeEach(bed, "X", 0.06);
    bed.session.hands().openNote(other);
    hold.reset();
    bed.session.advance(1);
    EXPECT_EQ(bed.text(), "另一条\n正文");
    EXPECT_EQ(bed.runtime->keys().held().count(), 1u);
    bed.session.hands().openNote(bed.session.noteUUID());
    bed.session.advance(1);
    EXPECT_EQ(bed.text(), "Plan\nX\n尾");
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(stored(bed, other), "另一条\n正文");
}

// Notes changes while the message about the held keys is put up, at any reading of the body the editor
// makes then: the user goes back to the note they left as the one they opened is read, or opens another or
// clicks in theirs as the first key held is told. Nothing fails past the editor, and by the next focus
// check the note in front says what the keys wait for.
TEST(TypingDuringEdits, TheHeldKeysMessageOfANoteShownAsItIsReadStandsByTheNextCheck) {
    struct Row {
        const char* name;
        std::function<void(MeetingBed&)> before;  // with the hold begun
        std::function<void(MeetingBed&)> act;     // then this, and at once after, at the chosen reading, `moves`
        std::function<void(MeetingBed&)> moves;
        std::string inFront;
        std::string message;
    };
    const auto toPlan = [](MeetingBed& bed) { bed.session.hands().openNote(bed.session.noteUUID()); };
    const auto toOther = [](MeetingBed& bed) { bed.session.hands().openNote(bed.session.otherUUIDs().at(0)); };
    const std::vector<Row> rows{
        {"back to Plan as 另一条 is read", [](MeetingBed& bed) { typeEach(bed, "X", 0.06); }, toOther, toPlan, "Plan\n\n尾",
         std::string(CaretMessage::keysHeldMessage)},
        {"to 另一条 as the first key is told", [](MeetingBed&) {}, [](MeetingBed& bed) { bed.session.hands().type("X"); },
         toOther, "另一条\n正文", CaretMessage::keysWaitingMessage("Plan")},
        {"a click in Plan as the first key is told", [](MeetingBed&) {}, [](MeetingBed& bed) { bed.session.hands().type("X"); },
         [](MeetingBed& bed) { bed.session.hands().select({2_u16, 0_u16}); }, "Plan\n\n尾", std::string(CaretMessage::keysHeldMessage)},
    };
    for (const auto& row : rows) {
        for (int reading = 1;; ++reading) {
            SCOPED_TRACE(std::string(row.name) + ", at reading " + std::to_string(reading));
            MeetingBed bed;
            std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
            row.before(bed);
            int readings = 0;
            bed.accessibility->beforeRead = [&](std::string_view attribute) {
                if (attribute == "AXTextInputMarkedRange" && ++readings == reading) row.moves(bed);
            };
            row.act(bed);
            bed.session.settle();
            bed.accessibility->beforeRead = nullptr;
            if (readings < reading) break;
            bed.session.advance(0.5);
            EXPECT_FALSE(bed.log->contains("未处理的失败"));
            EXPECT_EQ(bed.text(), row.inFront);
            EXPECT_TRUE(bed.runtime->panels().isVisible());
            EXPECT_EQ(bed.runtime->panels().message(), row.message);
        }
    }
}

// A failure told only in the status, before the keys-waiting message showed, is still to be seen: the
// user going on from the keys' message (Escape, which shows it again, then a key) leaves it there.
TEST(TypingDuringEdits, GoingOnFromTheKeysWaitingMessageLeavesAFailureInTheStatus) {
    MeetingBed bed;
    const std::string other = bed.session.otherUUIDs().at(0);
    ASSERT_EQ(bed.runtime->status(), "没有自动化权限。") << "the built-in templates could not be made";
    std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
    typeEach(bed, "X", 0.06);
    bed.session.hands().openNote(other);
    bed.session.advance(0.3);
    hold.reset();
    bed.session.advance(1);
    ASSERT_EQ(bed.runtime->panels().message(), CaretMessage::keysWaitingMessage("Plan"));
    bed.session.hands().key(USKeyboard::escape);
    bed.session.advance(1);
    ASSERT_EQ(bed.runtime->panels().message(), CaretMessage::keysWaitingMessage("Plan")) << "told again";
    typeEach(bed, "y", 0.06);
    bed.session.advance(1);
    EXPECT_EQ(bed.runtime->status(), "没有自动化权限。");
}

// Keys wait for a note the user then deletes: they would wait for ever, and every note opened after
// would say so. The next note the user opens finds it gone: they are dropped, and the user told.
TEST(TypingDuringEdits, KeysWaitingForANoteTheUserDeletedAreDroppedAndTheUserTold) {
    MeetingBed bed({ParsedNote{"另一条\n正文", {}}, ParsedNote{"第三条\n内容", {}}});
    const std::string other = bed.session.otherUUIDs().at(0);
    const std::string third = bed.session.otherUUIDs().at(1);
    std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
    typeEach(bed, "XY", 0.06);
    bed.session.hands().openNote(other);
    bed.session.advance(0.3);
    hold.reset();
    bed.session.advance(1);
    ASSERT_EQ(bed.runtime->keys().held().count(), 2u);
    EXPECT_EQ(bed.runtime->panels().message(), CaretMessage::keysWaitingMessage("Plan"));

    SQLiteDatabase(bed.session.database().string()).write([&](SQLiteConnection& db) {
        db.execute("UPDATE ZICCLOUDSYNCINGOBJECT SET ZMARKEDFORDELETION = 1 WHERE ZIDENTIFIER = ?", {bed.session.noteUUID()});
    });
    bed.session.hands().openNote(third);
    bed.session.advance(1);
    EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
    EXPECT_TRUE(bed.runtime->panels().isVisible());
    EXPECT_EQ(bed.runtime->panels().message(), CaretMessage::keysOfDeletedNoteDroppedMessage(2));
    EXPECT_EQ(bed.text(), "第三条\n内容");
    bed.session.advance(1);
    EXPECT_EQ(stored(bed, other), "另一条\n正文");
    EXPECT_EQ(stored(bed, third), "第三条\n内容");
}

// The editor stops while an edit holds keys typed in a note the user has left; the edit's hold ends only
// after the stop. Nothing is said beside the caret of the note in front, where no focus check would ever
// take it away, and the status stays as the stop left it.
TEST(TypingDuringEdits, KeysAnEditHeldSayNothingOnceTheEditorHasStopped) {
    struct Case {
        const char* name;
        bool unnamed;  // Notes gives no note identifier and the note has a twin: its keys are dropped
    };
    for (const auto& row : std::vector<Case>{{"waiting for their note", false}, {"dropped", true}}) {
        SCOPED_TRACE(row.name);
        MeetingBed bed({ParsedNote{"重名\n正文", {}}, ParsedNote{"重名\n正文", {}}});
        const std::string twin = bed.session.otherUUIDs().at(0);
        if (row.unnamed) {
            bed.session.hands().setFaults({"no-identifier"});
            bed.session.hands().openNote(twin);
            bed.session.advance(0.5);
        }
        std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
        typeEach(bed, "y", 0.06);
        ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
        bed.session.hands().openNote(row.unnamed ? bed.session.noteUUID() : twin);
        bed.session.advance(0.3);
        bed.runtime->stop();
        const std::string status = bed.runtime->status();
        hold.reset();
        bed.session.advance(1);
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
        EXPECT_EQ(bed.runtime->status(), status);
    }
}

// The user opens another note while an edit holds the keys and types there at once, before any
// reading of Notes has seen it: the key belongs to the note it was typed in, not to the one read last.
TEST(TypingDuringEdits, AKeyTypedTheInstantAnotherNoteOpensBelongsToThatNote) {
    MeetingBed bed;
    const std::string other = bed.session.otherUUIDs().at(0);
    std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
    bed.session.hands().openNote(other);
    typeEach(bed, "y", 0.06);
    hold.reset();
    bed.session.advance(1);
    EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
    EXPECT_NE(bed.text().find('y'), std::string::npos) << bed.text();
    bed.session.hands().openNote(bed.session.noteUUID());
    bed.session.advance(1);
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(stored(bed), "Plan\n\n尾");
    EXPECT_NE(stored(bed, other).find('y'), std::string::npos);
}

// Keys wait for their note while the user is elsewhere; back in it, a key typed before any reading of
// Notes has seen that note lands after them.
TEST(TypingDuringEdits, AKeyTypedTheInstantTheUserIsBackGoesBehindTheKeysThatWaited) {
    MeetingBed bed;
    const std::string other = bed.session.otherUUIDs().at(0);
    std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
    typeEach(bed, "XY", 0.06);
    bed.session.hands().openNote(other);
    bed.session.advance(0.3);
    hold.reset();
    bed.session.advance(1);
    ASSERT_EQ(bed.runtime->keys().held().count(), 2u);
    bed.session.hands().openNote(bed.session.noteUUID());
    typeEach(bed, "Z", 0.06);
    bed.session.advance(1);
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(bed.text(), "Plan\nXYZ\n尾");
    EXPECT_EQ(stored(bed, other), "另一条\n正文");
}

// Notes gives no note identifier, and two notes of one title and text cannot be told apart: a key held
// in one of them is typed there only while Notes still shows that body; anywhere else it would land in a
// note it was not typed in, so it is dropped, and the user told, beside the caret when that note is read.
TEST(TypingDuringEdits, AKeyHeldWhereItsNoteCouldNotBeNamedLandsNowhereElse) {
    struct Next {
        const char* name;
        std::function<void(TemplateBed&)> take;
        bool lands;        // in the note it was typed in; else nowhere
        bool besideCaret;  // dropped, the note in front says so
        bool toldOnReturn = false;  // dropped while the user was away, the note they come back to says so
    };
    const std::vector<Next> steps{
        {"stays", [](TemplateBed&) {}, true, false},
        {"activates another application",
         [](TemplateBed& bed) { bed.session.hands().activate(std::string(SessionCore::otherBundleID)); }, true, false},
        {"opens a note that is named", [](TemplateBed& bed) { bed.session.hands().openNote(bed.session.noteUUID()); },
         false, true},
        {"opens the other note of that title and text",
         [](TemplateBed& bed) { bed.session.hands().openNote(bed.session.otherUUIDs().at(1)); }, false, false},
        {"opens a note that is named, then another application",
         [](TemplateBed& bed) {
             bed.session.hands().openNote(bed.session.noteUUID());
             bed.session.advance(0.1);
             bed.session.hands().activate(std::string(SessionCore::otherBundleID));
         },
         false, false, true},
    };
    for (const auto& next : steps) {
        SCOPED_TRACE(next.name);
        MeetingBed bed({ParsedNote{"重名\n正文", {}}, ParsedNote{"重名\n正文", {}}});
        bed.session.hands().setFaults({"no-identifier"});
        const std::string twin = bed.session.otherUUIDs().at(0);
        const std::string otherTwin = bed.session.otherUUIDs().at(1);
        bed.session.hands().openNote(twin);
        bed.session.advance(0.5);
        std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
        typeEach(bed, "y", 0.06);
        ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
        next.take(bed);
        bed.session.advance(0.3);
        hold.reset();
        bed.session.advance(1);
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        const auto told = CaretMessage::keysDroppedMessage(1);
        EXPECT_EQ(bed.runtime->status() == told, !next.lands) << bed.runtime->status();
        EXPECT_EQ(bed.runtime->panels().isVisible() && bed.runtime->panels().message() == told, next.besideCaret);
        bed.session.hands().activate(std::string(NotesFocus::bundleID));
        bed.session.advance(2);
        if (next.toldOnReturn) {
            EXPECT_TRUE(bed.runtime->panels().isVisible() && bed.runtime->panels().message() == told)
                << bed.runtime->panels().message();
        }
        EXPECT_EQ(stored(bed), "Plan\n\n尾");
        EXPECT_EQ(stored(bed, twin), next.lands ? "重名\n正文y" : "重名\n正文");
        EXPECT_EQ(stored(bed, otherTwin), "重名\n正文");
    }
}

// The user leaves Notes while a template goes in, before anything went in: the insertion stops, and the
// user is told so once back, beside the caret of the note they come back to, with the name of the note
// it was for when that is another.
TEST(TypingDuringEdits, AnInsertionStoppedBecauseTheUserLeftNotesIsToldWhenTheyComeBack) {
    const std::string told = "写入前已离开，模板「纪要」没有插入，「/mb」仍留在原处。";
    for (bool backToAnother : {false, true}) {
        SCOPED_TRACE(backToAnother ? "back to another note" : "back to the note");
        MeetingBed bed;
        typeEach(bed, "/mb⏎", 0.02);
        ASSERT_TRUE(bed.runtime->insertionBusy());
        ASSERT_EQ(bed.text(), "Plan\n/mb\n尾") << "nothing went in yet";
        bed.session.hands().activate(std::string(SessionCore::otherBundleID));
        EXPECT_TRUE(settleDown(bed));
        bed.session.advance(1);
        ASSERT_FALSE(bed.runtime->insertionBusy());
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << "nothing to stand beside while away";
        EXPECT_EQ(bed.runtime->status(), "笔记「Plan」：" + told);

        if (backToAnother) bed.session.hands().openNote(bed.session.otherUUIDs().at(0));
        bed.session.hands().activate("com.apple.Notes");
        bed.session.advance(0.5);
        EXPECT_TRUE(bed.runtime->panels().isVisible());
        EXPECT_EQ(bed.runtime->panels().message(), backToAnother ? "笔记「Plan」：" + told : told);
        EXPECT_EQ(stored(bed), "Plan\n/mb\n尾");
        typeEach(bed, "x", 0.02);
        const bool settled = settleDown(bed);
        EXPECT_EQ(settled, bed.session.observe().uuid == bed.session.noteUUID())
            << "nothing settles while another note shows";
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << "told once, gone at the next key";
    }
}

namespace {

// "/mb", Return and X, with Notes showing pastes late: the user goes to another application once the
// template's paste is on its way.
void leaveAsAPasteIsOnItsWay(MeetingBed& bed) {
    bed.session.hands().setFaults({"delay-paste"});
    typeEach(bed, "/mb⏎X", 0.02);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.text() != "Plan\n/mb\n尾"; }, 2, 0.005));
    ASSERT_EQ(bed.text(), "Plan\n尾") << "the query went, the paste is on its way";
    bed.session.hands().activate(std::string(SessionCore::otherBundleID));
}

}  // namespace

// The user leaves Notes once a template's paste was sent, before Notes shows it: the paste lands all the
// same, so the template goes in once the user is back, and the keys typed meanwhile land at its cursor,
// before those typed after, as when the user stayed.
TEST(TypingDuringEdits, ATemplatePastedAsTheUserLeftNotesGoesInOnceTheyAreBack) {
    MeetingBed bed;
    leaveAsAPasteIsOnItsWay(bed);
    bed.session.advance(3);
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾") << "the paste landed; the key waits";
    bed.session.hands().activate("com.apple.Notes");
    bed.session.advance(1);
    EXPECT_TRUE(settleDown(bed));
    typeEach(bed, "yz", 0.06);
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：Xyz\n尾");
    EXPECT_EQ(stored(bed), bed.text());
    EXPECT_EQ(bed.failuresLogged(), 0u) << bed.runtime->status();
}

// The editor stops while the user is in another application, before Notes shows the template's paste:
// the paste lands all the same, so the template is taken back once the user is back, and the keys typed
// meanwhile and after land where they were typed, in their order.
TEST(TypingDuringEdits, AStopWhileTheUserIsAwayBeforeALatePasteTakesItBackOnceTheyAreBack) {
    MeetingBed bed;
    leaveAsAPasteIsOnItsWay(bed);
    wait(bed, 0.05);
    bed.runtime->stop();
    wait(bed, 1);
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾") << "the paste landed; the key waits";
    bed.session.hands().activate("com.apple.Notes");
    wait(bed, 0.2);
    typeEach(bed, "Y", 0.06);
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(bed.text(), "Plan\n/mbXY\n尾");
}

namespace {

// The user leaves Notes as the template's query is deleted, before its paste is sent.
void leaveAsTheQueryIsDeleted(MeetingBed& bed) {
    bool deleted = false;
    bool left = false;
    bed.accessibility->settingCarriedOut = [&deleted](std::string_view attribute, const SessionValue& value) {
        if (attribute == "AXSelectedText") deleted = true;
        return value;
    };
    bed.accessibility->attributeChange = [&bed, &deleted, &left](std::string_view name, AXResult<SessionValue>&) {
        if (left || !deleted || name != "AXFocusedUIElement") return;
        left = true;
        bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    };
    typeEach(bed, "/mb⏎X", 0.02);
    wait(bed, 0.5);
    bed.accessibility->settingCarriedOut = nullptr;
    bed.accessibility->attributeChange = nullptr;
    ASSERT_TRUE(left);
}

}  // namespace

// The user leaves Notes after the template's query was deleted and before its paste was sent, and the
// editor goes on or stops while they are away: the query is put back once they are back, not left
// deleted, and the keys typed meanwhile and after land where they were typed, in their order.
TEST(TypingDuringEdits, LeavingBetweenTheQueryDeletedAndThePasteTakesTheDeletionBackOnceBack) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "a stop" : "stays on");
        MeetingBed bed;
        leaveAsTheQueryIsDeleted(bed);
        if (stop) bed.runtime->stop();
        wait(bed, 1);
        bed.session.hands().activate("com.apple.Notes");
        wait(bed, 0.2);
        typeEach(bed, "Y", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "Plan\n/mbXY\n尾");
        EXPECT_EQ(stored(bed), bed.text());
    }
}

// Quorvel quits while the user is in another application, the template's query deleted and its paste on
// its way or not sent yet: the quit waits for nobody. Before it is over the template is taken back where
// Notes stands, and the key typed after the Return is in, where it was typed; the user finds the note so
// whenever they come back.
TEST(TypingDuringEdits, AQuitWhileTheUserIsAwayTakesTheTemplateBackWhereNotesStandsAndTheKeyGoesIn) {
    for (bool pasteSent : {true, false}) {
        SCOPED_TRACE(pasteSent ? "the paste on its way" : "before the paste was sent");
        MeetingBed bed;
        if (pasteSent)
            leaveAsAPasteIsOnItsWay(bed);
        else
            leaveAsTheQueryIsDeleted(bed);
        wait(bed, 0.05);
        bool quit = false;
        bed.quit([&] { quit = true; });
        EXPECT_TRUE(bed.session.advanceUntil([&] { return quit; }, 3, 0.005)) << "within the editor's share";
        EXPECT_EQ(bed.text(), "Plan\n/mbX\n尾");
        EXPECT_FALSE(bed.runtime->keys().hasTap());
        bed.session.advance(1);
        EXPECT_EQ(stored(bed), "Plan\n/mbX\n尾");
        bed.session.hands().activate("com.apple.Notes");
        wait(bed, 0.2);
        EXPECT_EQ(bed.text(), "Plan\n/mbX\n尾");
    }
}

// A format or a date leaves its note half done when the user opens another note at the wrong moment:
// the note the user went on to says what the command did and did not do in the one left, and what is
// left there.
TEST(TypingDuringEdits, AFormatOrADateStoppedByAnotherNoteSaysWhatItLeftInTheNote) {
    struct Row {
        const char* name;
        std::string query;
        // The note opens at the first read of this attribute once `after` (if any) was set in Notes.
        std::string openAt;
        std::string after;
        std::string told;
        bool written;  // the command's text went into the note
    };
    const std::vector<Row> rows{
        {"the query deleted, the menu next", "/bt", "AXMenuBar", "",
         "写入中途已离开，「/bt」已删除，格式「标题」没有应用。", false},
        {"before the query is touched", "/rq", "AXFocusedUIElement", "backup",
         "写入前已离开，「日期」没有插入，「/rq」仍留在原处。", false},
        {"as the date is written", "/rq", "AXFocusedUIElement", "AXSelectedText",
         "写入中途已离开，无法确认「日期」是否已插入，请检查「/rq」原来所在的位置。", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MeetingBed bed;
        const std::string other = bed.session.otherUUIDs().at(0);
        typeEach(bed, row.query, 0.06);
        std::atomic<bool> armed = row.after.empty();
        bool opened = false;
        if (row.after == "backup") bed.originals->whileAnswering = [&] { armed = true; };
        bed.accessibility->settingCarriedOut = [&](std::string_view attribute, const SessionValue& value) {
            if (attribute == row.after) armed = true;
            return value;
        };
        bed.accessibility->attributeChange = [&](std::string_view name, AXResult<SessionValue>&) {
            if (opened || !armed || name != row.openAt) return;
            opened = true;
            bed.session.hands().openNote(other);
        };
        typeEach(bed, "⏎", 0.06);
        const bool settled = settleDown(bed);
        EXPECT_EQ(settled, bed.session.observe().uuid == bed.session.noteUUID())
            << "nothing settles while another note shows";
        bed.session.advance(1);
        ASSERT_TRUE(opened);
        EXPECT_EQ(bed.text(), "另一条\n正文");
        EXPECT_TRUE(bed.runtime->panels().isVisible());
        EXPECT_EQ(bed.runtime->panels().message(), "笔记「Plan」：" + row.told);
        EXPECT_EQ(bed.runtime->status(), "笔记「Plan」：" + row.told);

        bed.accessibility->attributeChange = nullptr;
        bed.session.hands().openNote(bed.session.noteUUID());
        bed.session.advance(1);
        std::string line = row.query == "/bt" ? "" : row.query;
        if (row.written)
            line = TemplateVariables::values(bed.session.clock().now(), bed.settings->templateDateFormat(), "",
                                             TemplateVariables::localTimeZone())
                       .at("date");
        EXPECT_EQ(bed.text(), "Plan\n" + line + "\n尾");
    }
}

// A conversion or a toolbar format stopped because the user left its note before it sent Notes
// anything: the note the user went on to says so, naming the note left; away from Notes, the user is
// told once back.
TEST(TypingDuringEdits, AConversionOrAToolbarFormatStoppedByLeavingItsNoteSaysSo) {
    const std::string dividerTold = "写入前已离开，「---」没有转换，仍留在原处。";
    const std::string titleTold = "写入前已离开，「# 」没有转换，仍留在原处。";
    const std::string boldTold = "写入前已离开，所选文字的格式没有更改。";
    struct Row {
        const char* name;
        std::string keys;  // none: B pressed on the toolbar over "Plan"
        bool duringBackup;  // else during the divider's wait
        bool toAnotherNote;  // else to another application, and back
        std::string told;
        std::string line;  // the line typed on, in the end
    };
    const std::vector<Row> rows{
        {"divider, another application", "---⏎", false, false, dividerTold, "---\n"},
        {"divider, another note", "---⏎", false, true, dividerTold, "---\n"},
        {"title, another application", "# ", true, false, titleTold, "# "},
        {"title, another note", "# ", true, true, titleTold, "# "},
        {"bold, another application", "", true, false, boldTold, ""},
        {"bold, another note", "", true, true, boldTold, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        MeetingBed bed;
        const std::string other = bed.session.otherUUIDs().at(0);
        // Dividers are Notes' own from this system on.
        if (!row.duringBackup) bed.session.hands().setSystemVersion("27.0.0");
        auto leave = [&] {
            if (row.toAnotherNote)
                bed.session.hands().openNote(other);
            else
                bed.session.hands().activate(std::string(SessionCore::otherBundleID));
        };
        std::atomic<bool> armed = false;
        bool left = false;
        if (row.duringBackup) {
            bed.originals->whileAnswering = [&] { armed = true; };
            bed.accessibility->attributeChange = [&](std::string_view name, AXResult<SessionValue>&) {
                if (left || !armed || name != "AXFocusedUIElement") return;
                left = true;
                leave();
            };
        }
        if (row.keys.empty()) {
            bed.session.hands().select({0_u16, 4_u16});
            bed.session.settle();
            bed.session.advance(0.4);
            ASSERT_TRUE(View::press(bed.runtime->toolbarRuntime().toolbar().panel().render(), "B"));
        } else {
            typeEach(bed, row.keys, 0.03);
        }
        if (!row.duringBackup) {
            ASSERT_TRUE(bed.runtime->isProcessing()) << "the divider waits for Notes";
            leave();
            left = true;
        }
        const bool settled = settleDown(bed);
        EXPECT_EQ(settled, bed.session.observe().uuid == bed.session.noteUUID())
            << "nothing settles while another note shows";
        bed.session.advance(1);
        ASSERT_TRUE(left);
        bed.accessibility->attributeChange = nullptr;
        ASSERT_FALSE(bed.runtime->isProcessing());
        EXPECT_EQ(bed.runtime->status(), "笔记「Plan」：" + row.told);
        if (!row.toAnotherNote) {
            EXPECT_FALSE(bed.runtime->panels().isVisible()) << "nothing to stand beside while away";
            bed.session.hands().activate("com.apple.Notes");
            bed.session.advance(0.5);
        }
        EXPECT_TRUE(bed.runtime->panels().isVisible());
        EXPECT_EQ(bed.runtime->panels().message(), row.toAnotherNote ? "笔记「Plan」：" + row.told : row.told);
        EXPECT_EQ(stored(bed), "Plan\n" + row.line + "\n尾");
    }
}

// The user left after the toolbar's press reached Notes: the format may have gone on, and once back the
// user is asked to check.
TEST(TypingDuringEdits, AToolbarFormatLeftAfterItsPressAsksTheUserToCheck) {
    const std::string told = "写入中途已离开，无法确认所选文字的格式是否已更改，请检查。";
    TemplateBed bed;
    bed.session.hands().select({0_u16, 4_u16});
    bed.session.settle();
    bed.session.advance(0.4);
    bool left = false;
    bed.accessibility->afterAction = [&](const AXElement&, std::string_view action) {
        if (left || action != "AXPress") return;
        left = true;
        bed.session.hands().activate(std::string(SessionCore::otherBundleID));
    };
    ASSERT_TRUE(View::press(bed.runtime->toolbarRuntime().toolbar().panel().render(), "B"));
    EXPECT_TRUE(settleDown(bed));
    bed.session.advance(1);
    ASSERT_TRUE(left);
    bed.accessibility->afterAction = nullptr;
    EXPECT_EQ(bed.runtime->status(), "笔记「Plan」：" + told);
    bed.session.hands().activate("com.apple.Notes");
    bed.session.advance(0.5);
    EXPECT_TRUE(bed.runtime->panels().isVisible());
    EXPECT_EQ(bed.runtime->panels().message(), told);
}

// A stop cancels the insertion; the key typed during it goes only once the insertion has ended.
// A stop takes the insertion back; the key typed during it goes only once the insertion has ended, also
// when the editor starts again meanwhile.
TEST(TypingDuringEdits, AStopLetsTheKeysHeldForAnInsertionGoOnlyOnceItHasEnded) {
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb⏎X", 0.02);
        ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
        bed.runtime->stop();
        if (restart) bed.runtime->start();
        auto posted = [&] {
            return std::ranges::count(bed.posting->keys, HeldKeys::heldKeyMarker, &PostedKey::userData);
        };
        EXPECT_EQ(posted(), 0) << "the insertion's task has not ended yet";
        EXPECT_TRUE(settleDown(bed));
        bed.session.advance(1);
        EXPECT_EQ(posted(), 1);
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        EXPECT_EQ(bed.text(), "Plan\n/mbX\n尾") << "nothing of the template is left";
    }
}

// Quorvel quits while a template's paste is on its way and a key waits for it: the template is taken back
// and the key goes as soon as Notes shows the note as it was, without waiting for Notes to store the undo.
TEST(TypingDuringEdits, AQuitLetsTheKeysGoAsSoonAsTheTemplateIsTakenBack) {
    TemplateBed bed("纪要\n议题：{{cursor}}\n");
    bed.session.hands().setFaults({"delay-paste"});
    typeEach(bed, "/mb⏎X", 0.02);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.text() == "Plan\n尾"; }, 2, 0.005)) << "the paste on its way";
    ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
    bool quit = false;
    bed.quit([&] { quit = true; });
    EXPECT_TRUE(bed.session.advanceUntil([&] { return quit; }, 1, 0.005)) << "the paste lands 0.4 s after it was sent";
    EXPECT_EQ(bed.text(), "Plan\n/mbX\n尾");
}

// The user pauses the editor while a template goes in and types on: the keys typed after the pause come
// behind those the template held, in the note, and none typed in another application reaches the note.
TEST(TypingDuringEdits, KeysTypedAfterAPauseMidInsertionComeBehindTheHeldOnes) {
    for (bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb⏎X", 0.02);
        ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
        bed.settings->setPaused(true);
        bed.runtime->reload();
        if (elsewhere) bed.session.hands().activate(std::string(SessionCore::otherBundleID));
        typeEach(bed, "pq", 0.06);
        EXPECT_TRUE(settleDown(bed));
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), elsewhere ? "Plan\n/mbX\n尾" : "Plan\n/mbXpq\n尾");
        EXPECT_EQ(stored(bed), bed.text());
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        EXPECT_EQ(bed.runtime->status(), EditorRuntime::pausedStatus);
    }
}

// The user presses ⌘Z while a template goes in, and again before the first has shown: the template does
// not come, and the second ⌘Z does not take back the query typed before it. Neither is replayed later.
TEST(TypingDuringEdits, AnUndoTypedWhileATemplateGoesInTakesItBackOnceAndIsNotReplayed) {
    for (double gap : {0.02, 0.06}) {
        SCOPED_TRACE(gap);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb⏎", gap);
        ASSERT_TRUE(bed.runtime->insertionBusy());
        for (int press = 0; press < 2; ++press) {
            bed.session.hands().key(USKeyboard::z, EventFlags::command);
            bed.session.settle();
        }
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "Plan\n/mb\n尾");
        typeEach(bed, "X", gap);
        EXPECT_TRUE(settleDown(bed));
        bed.session.advance(1);
        EXPECT_EQ(bed.text(), "Plan\n/mbX\n尾");
        EXPECT_EQ(std::ranges::count(bed.posting->keys, USKeyboard::z, &PostedKey::keyCode), 0) << "no ⌘Z replayed";
    }
}

// The global quick-open hot key pressed while a template goes in waits in line with the keys typed
// around it: quick open opens once the template is in, and the key typed after the hot key, typed into
// the note, lands in the note.
TEST(TypingDuringEdits, TheQuickOpenHotKeyPressedWhileATemplateGoesInOpensQuickOpenAfterIt) {
    TemplateBed bed("纪要\n议题：{{cursor}}\n");
    bed.runtime->navigator = std::make_shared<EmptyNavigator>();
    auto hotKey = Shortcut::parse(bed.settings->globalQuickOpen());
    ASSERT_TRUE(hotKey);
    typeEach(bed, "/mb⏎", 0.06);
    ASSERT_TRUE(bed.runtime->insertionBusy());
    bed.session.hands().key(hotKey->keyCode, EventFlags::option | EventFlags::command);
    bed.session.settle();
    typeEach(bed, "X", 0.06);
    EXPECT_TRUE(settleDown(bed));
    bed.session.advance(0.5);
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：X\n尾");
    EXPECT_EQ(stored(bed), bed.text());
    EXPECT_TRUE(bed.runtime->quickOpener().panel().panel()->isVisible());
    EXPECT_EQ(bed.failuresLogged(), 0u) << bed.runtime->status();
}

// Once the template's text is on screen, the keys go on: the checks after it only read.
TEST(TypingDuringEdits, KeysTypedOnceATemplateIsOnScreenLandWhileItsChecksGoOn) {
    TemplateBed bed("纪要\n议题：{{cursor}}\n");
    typeEach(bed, "/mb⏎", 0.06);
    ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.text() != "Plan\n/mb\n尾"; }, 2, 0.01));
    ASSERT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾");
    ASSERT_TRUE(bed.runtime->insertionBusy()) << "its checks still go on";
    typeEach(bed, "ab **粗**", 0.02);
    EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：ab **粗**\n尾");
    EXPECT_TRUE(bed.runtime->insertionBusy());
    EXPECT_EQ(bed.runtime->panels().message(), SafeInserter::checkingMessage) << "typing is safe again, and it says so";
    EXPECT_TRUE(settleDown(bed));
    EXPECT_FALSE(bed.runtime->panels().isVisible()) << "the write is over";
    bed.session.advance(0.5);
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：ab 粗\n尾") << "a trigger typed meanwhile converts once they are over";
    EXPECT_EQ(stored(bed), bed.text());
    EXPECT_EQ(bed.failuresLogged(), 0u) << bed.runtime->status();
}

// A daily template whose headings and checklist stand after its caret, as the built-in one's do.
ParsedNote dailyTemplate() {
    auto run = [](int64_t length, std::optional<int64_t> style = std::nullopt) {
        return ParsedRun{.length = length, .styleType = style, .checklistDone = style == StoredStyle::checklist ? std::optional<int64_t>(0) : std::nullopt};
    };
    return {"日报\n今日完成\n{{cursor}}\n明日计划\n要做\n",
            {run(3), run(5, StoredStyle::heading), run(11), run(5, StoredStyle::heading), run(3, StoredStyle::checklist)}};
}

// Keys typed on after a template are the user's: its checks find its formats where the keys moved them,
// wherever the keys went, and nothing is told. A Notes that restyles the paragraph after the template is
// still told, keys or not, that the note is to be checked.
TEST(TypingDuringEdits, KeysTypedOnAfterATemplateAreNoFaultOfIt) {
    struct Row {
        const char* name;
        bool restyles;       // Notes gives 末, the heading after the paste's paragraph, the pasted one's style
        bool aboveTheTemplate;  // the user goes up to the line before it for the last key
    };
    for (const Row& row : {Row{"at the caret", false, false}, Row{"above the template too", false, true},
                           Row{"Notes restyling the next paragraph", true, false},
                           Row{"Notes restyling, keys above the template", true, true}}) {
        SCOPED_TRACE(row.name);
        TemplateBed bed(dailyTemplate(), [](TemplateBed&) { return std::make_shared<RefusedScripts>(); }, {},
                        ParsedNote{"Plan\n\n尾\n末", {ParsedRun{.length = 8}, ParsedRun{.length = 1, .styleType = StoredStyle::heading}}});
        if (row.restyles) bed.session.hands().setFaults({"change-neighbour"});
        typeEach(bed, "/rb⏎abcdefghij", 0.06);
        if (row.aboveTheTemplate) {
            ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.runtime->keys().held().count() == 0; }, 5, 0.01));
            bed.session.hands().select({4_u16, 0_u16});
            typeEach(bed, "X", 0.06);
        }
        EXPECT_TRUE(settleDown(bed));
        const std::string plan = row.aboveTheTemplate ? "PlanX" : "Plan";
        EXPECT_EQ(bed.text(), plan + "\n日报\n今日完成\nabcdefghij\n明日计划\n要做\n尾\n末");
        if (row.restyles) {
            EXPECT_EQ(bed.failuresLogged(), 1u);
            EXPECT_TRUE(bed.runtime->panels().message().ends_with("未能确认已自动撤销，请检查当前笔记，必要时按 ⌘Z 撤销；修改前的原文已备份。"))
                << bed.runtime->panels().message();
            continue;
        }
        EXPECT_EQ(bed.failuresLogged(), 0u) << bed.runtime->status();
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
        const int64_t tomorrow = static_cast<int64_t>(plan.size()) + 20;  // 明日计划
        EXPECT_EQ(bed.runAt(tomorrow).styleType, StoredStyle::heading);
    }
}

// The template is on screen when the user opens another note: the checks go on against the stored note.
// It went in, and nothing is told in the note the user went on to; a Notes that restyled the paragraph
// after it is told there, naming the note, as a write the user left.
TEST(TypingDuringEdits, ATemplateOnScreenWhenTheUserOpensAnotherNoteIsCheckedAsStored) {
    for (bool restyles : {false, true}) {
        SCOPED_TRACE(restyles ? "Notes restyling the next paragraph" : "Notes keeping it");
        // 末, a heading, is the paragraph Notes restyles.
        TemplateBed bed(ParsedNote{"纪要\n议题：{{cursor}}\n", {}}, [](TemplateBed&) { return std::make_shared<RefusedScripts>(); },
                        {ParsedNote{"另一条\n正文", {}}},
                        ParsedNote{"Plan\n\n尾\n末", {ParsedRun{.length = 8}, ParsedRun{.length = 1, .styleType = StoredStyle::heading}}});
        const std::string other = bed.session.otherUUIDs().at(0);
        if (restyles) bed.session.hands().setFaults({"change-neighbour"});
        typeEach(bed, "/mb⏎", 0.06);
        ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.text() != "Plan\n/mb\n尾\n末"; }, 2, 0.01));
        ASSERT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾\n末");
        ASSERT_TRUE(bed.runtime->insertionBusy()) << "its checks still go on";
        bed.session.hands().openNote(other);
        ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 8, 0.01));
        bed.session.advance(2);
        EXPECT_EQ(bed.text(), "另一条\n正文");
        EXPECT_EQ(bed.failuresLogged(), restyles ? 1u : 0u) << bed.runtime->status();
        EXPECT_EQ(stored(bed), "Plan\n纪要\n议题：\n尾\n末");
        EXPECT_EQ(stored(bed, other), "另一条\n正文");
        if (restyles)
            EXPECT_EQ(bed.runtime->panels().message(),
                      "笔记「Plan」：写入中途已离开，无法确认模板「纪要」是否已插入，请检查「/mb」原来所在的位置。");
        else
            EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
    }
}

// The user goes on to another note as the Return that runs a template is on its way to the menu: nothing is
// written, and the user is told so, naming the note, the query left where it was.
TEST(TypingDuringEdits, AReturnThatReachesTheMenuOnceTheUserLeftIsTold) {
    MeetingBed bed;
    const std::string other = bed.session.otherUUIDs().at(0);
    typeEach(bed, "/mb", 0.06);
    ASSERT_TRUE(bed.runtime->slashMenu().shows());
    bed.session.hands().key(USKeyboard::returnKey);
    bed.session.hands().openNote(other);
    wait(bed, 3);
    EXPECT_EQ(bed.text(), "另一条\n正文");
    EXPECT_EQ(stored(bed), "Plan\n/mb\n尾");
    EXPECT_EQ(stored(bed, other), "另一条\n正文");
    EXPECT_EQ(bed.runtime->panels().message(), "笔记「Plan」：写入前已离开，模板「纪要」没有插入，「/mb」仍留在原处。");
}

// The template is on screen and its checks say the user may go on: a click elsewhere in the note, or a
// selection made there, is the user going on. The template stays, nothing is told, and the caret or the
// selection stays where the user put it.
TEST(TypingDuringEdits, AClickInTheNoteWhileATemplateIsCheckedLeavesItInAndTheCaretWhereClicked) {
    for (UTF16Range clicked : {UTF16Range{2_u16, 0_u16}, UTF16Range{5_u16, 2_u16}}) {
        SCOPED_TRACE(clicked.length == 0_u16 ? "a click in the title" : "a selection of 纪要");
        MeetingBed bed;
        typeEach(bed, "/mb⏎", 0.06);
        ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.text() != "Plan\n/mb\n尾"; }, 2, 0.01));
        ASSERT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾");
        ASSERT_TRUE(bed.runtime->insertionBusy()) << "its checks still go on";
        bed.session.hands().select(clicked);
        EXPECT_TRUE(settleDown(bed));
        bed.session.advance(2);
        EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾");
        EXPECT_EQ(stored(bed), bed.text());
        EXPECT_EQ(bed.failuresLogged(), 0u) << bed.runtime->status();
        EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
        EXPECT_EQ(bed.session.observe().selection, clicked);
    }
}

// The template is on screen when the user goes to another application: its checks cannot end without
// Notes in front, and the user is told, back in the note, that it is to be checked. A ⌘Z of the user's
// own in its place ends them without a word.
TEST(TypingDuringEdits, ATemplatesChecksCutShortByAnotherApplicationAreToldButNotByTheUsersUndo) {
    for (bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "the user's ⌘Z" : "another application");
        MeetingBed bed;
        typeEach(bed, "/mb⏎", 0.06);
        ASSERT_TRUE(bed.session.advanceUntil([&] { return bed.text() != "Plan\n/mb\n尾"; }, 2, 0.01));
        ASSERT_TRUE(bed.runtime->insertionBusy()) << "its checks still go on";
        if (undo) {
            bed.key(USKeyboard::z, EventFlags::command);
        } else {
            bed.session.hands().activate(std::string(SessionCore::otherBundleID));
            ASSERT_TRUE(bed.session.advanceUntil([&] { return !bed.runtime->insertionBusy(); }, 5, 0.01));
            bed.session.hands().activate("com.apple.Notes");
        }
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.failuresLogged(), undo ? 0u : 1u) << bed.runtime->status();
        if (undo) {
            EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();
        } else {
            EXPECT_TRUE(bed.runtime->panels().message().ends_with("未能确认已自动撤销，请检查当前笔记，必要时按 ⌘Z 撤销；修改前的原文已备份。"))
                << bed.runtime->panels().message();
            EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾");
        }
    }
}

namespace {

// The note after each of `count` ⌘Z, once each has settled.
std::vector<std::string> undoSteps(TemplateBed& bed, int count) {
    std::vector<std::string> steps;
    for (int press = 0; press < count; ++press) {
        bed.key(USKeyboard::z, EventFlags::command);
        EXPECT_TRUE(settleDown(bed));
        steps.push_back(bed.text());
    }
    return steps;
}

}  // namespace

// A ⌘Z typed right after the keys that follow a conversion takes those keys back, however fast they came.
TEST(TypingDuringEdits, AnUndoAfterAConversionTakesBackTheKeysTypedAfterItAtEveryPace) {
    for (double gap : {0.02, 0.04, 0.06, 0.2}) {
        SCOPED_TRACE(gap);
        TemplateBed bed;
        typeEach(bed, "v **粗**ab", gap);
        bed.session.hands().key(USKeyboard::z, EventFlags::command);
        bed.session.settle();
        bed.session.advance(gap);
        typeEach(bed, "cd", gap);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "Plan\nv 粗cd\n尾");
    }
}

// Keys typed on after a template land in one typing step of their own, held or not: ⌘Z takes them,
// the next the template, the next the query, at any pace.
TEST(TypingDuringEdits, UndoAfterATemplateAndTheKeysTypedOnStepsAlikeAtEveryPace) {
    const std::vector<std::string> expected{"Plan\n纪要\n议题：\n尾", "Plan\n/mb\n尾", "Plan\n\n尾"};
    for (double gap : {0.02, 0.04, 0.06, 0.2}) {
        SCOPED_TRACE(gap);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb⏎abcdefghij", gap);
        EXPECT_TRUE(settleDown(bed));
        ASSERT_EQ(bed.text(), "Plan\n纪要\n议题：abcdefghij\n尾");
        EXPECT_EQ(undoSteps(bed, 3), expected);
    }
}

// Keys typed while an edit holds them wait for it, and the message beside the caret says so until they
// are in. The hold is the test's own: how long a write holds keys depends on how soon its text is on
// screen, which the script host's real time decides.
TEST(TypingDuringEdits, TheMessageBesideTheCaretSaysSoWhileKeysWait) {
    TemplateBed bed;
    std::optional<HeldKeys::Hold> hold = bed.runtime->keys().held().hold();
    typeEach(bed, "X", 0.06);
    ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
    EXPECT_TRUE(bed.runtime->panels().isVisible());
    EXPECT_EQ(bed.runtime->panels().message(), CaretMessage::keysHeldMessage);
    hold.reset();
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(bed.text(), "Plan\nX\n尾");
    EXPECT_FALSE(bed.runtime->panels().isVisible()) << "gone with the keys";
}

// A key typed just after the Return that starts a template, before the write shows its own message,
// waits for it: the message beside the caret says the key is kept, not that the user is not to type.
TEST(TypingDuringEdits, AKeyTypedRightAfterTheReturnOfATemplateIsSaidToWait) {
    for (double after : {0.0, 0.03, 0.06}) {
        SCOPED_TRACE(after);
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        typeEach(bed, "/mb", 0.06);
        bed.session.hands().key(USKeyboard::returnKey);
        bed.session.settle();
        wait(bed, after);
        bed.session.hands().type("X");
        bed.session.settle();
        ASSERT_EQ(bed.runtime->keys().held().count(), 1u);
        // From the next turn on, for as long as the key waits.
        int waited = 0;
        std::string shown;
        for (; waited < 400; ++waited) {
            bed.session.advance(keyStep);
            if (bed.runtime->keys().held().count() == 0) break;
            shown = bed.runtime->panels().isVisible() ? bed.runtime->panels().message() : "";
            if (shown != CaretMessage::keysHeldMessage) break;
        }
        EXPECT_GT(waited, 0);
        EXPECT_EQ(shown, CaretMessage::keysHeldMessage);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：X\n尾");
    }
}

// What stands beside one note's text goes when the user opens another, a write's message too.
TEST(TypingDuringEdits, PanelsOfANoteGoWhenTheUserOpensAnother) {
    MeetingBed bed;
    const std::string other = bed.session.otherUUIDs().at(0);
    typeEach(bed, "/mb⏎", 0.06);
    ASSERT_TRUE(bed.runtime->insertionBusy());
    ASSERT_TRUE(bed.runtime->panels().isVisible());
    bed.session.hands().openNote(other);
    bed.session.settle();
    EXPECT_FALSE(bed.runtime->panels().isVisible()) << "the write's message over the other note, until the focus check";
    EXPECT_FALSE(settleDown(bed)) << "nothing settles while another note shows";

    bed.session.hands().openNote(bed.session.noteUUID());
    bed.session.advance(0.3);
    bed.session.hands().select({0_u16, 4_u16});
    bed.session.advance(0.3);
    auto& skills = bed.runtime->toolbarRuntime();
    skills.startSkill("润色", bed.capture());  // no model: the panel says so
    ASSERT_TRUE(skills.skillPanel().panel()->isVisible());
    bed.session.hands().openNote(other);
    bed.session.advance(0.3);
    EXPECT_FALSE(skills.skillPanel().panel()->isVisible()) << "the first note's skill panel";
}

// A skill's result put below its sentence, and the assistant's answer inserted after it, while the user
// types on: the keys follow the written text, the same at every pace.
TEST(TypingDuringEdits, KeysTypedDuringASkillOrAssistantWriteFollowTheWrittenText) {
    for (double gap : {0.02, 0.04, 0.06, 0.2}) {
        SCOPED_TRACE(gap);
        {
            TemplateBed bed;
            ASSERT_TRUE(showSkillResult(bed, gap));
            bed.runtime->toolbarRuntime().applySkill(SkillApply::below);
            typeEach(bed, "abc", gap);
            EXPECT_TRUE(settleDown(bed));
            EXPECT_EQ(bed.text(), "Plan\n好天\n补充abc\n尾") << "skill";
            EXPECT_EQ(stored(bed), bed.text());
        }
        {
            AssistantBed bed;
            bed.start();
            bed.backend->next = {{answerText("明天下雨。")}};
            bed.ask("改一下");
            bed.runtime->assistant().applyAssistant(AssistantApply::insert);
            typeEach(bed, "abc", gap);
            EXPECT_TRUE(settleDown(bed));
            EXPECT_EQ(bed.text(), "Plan\n今天天气很好。\n明天下雨。abc\n尾") << "assistant";
            EXPECT_EQ(stored(bed), bed.text());
        }
    }
}

// The user types while a skill's result goes in, and the write is given up before anything is there: the
// user left Notes, or Notes refused the paste. The text the user selected stays, and the keys typed
// meanwhile land after it, in their order, not over it.
TEST(TypingDuringEdits, KeysTypedDuringASkillWriteGivenUpLandAfterTheSelectedText) {
    for (bool leaves : {true, false}) {
        for (auto apply : {SkillApply::replace, SkillApply::below}) {
            SCOPED_TRACE(std::string(leaves ? "leaves Notes, " : "paste refused, ") +
                         (apply == SkillApply::replace ? "replace" : "below"));
            TemplateBed bed;
            ASSERT_TRUE(showSkillResult(bed, 0.06));
            if (!leaves) bed.session.hands().setFaults({"refuse-menu"});
            bed.runtime->toolbarRuntime().applySkill(apply);
            typeEach(bed, "ab", 0.02);
            ASSERT_EQ(bed.text(), "Plan\n好天\n尾") << "nothing went in yet";
            if (leaves) bed.session.hands().activate(std::string(SessionCore::otherBundleID));
            EXPECT_TRUE(settleDown(bed));
            bed.session.advance(1);
            ASSERT_FALSE(bed.runtime->insertionBusy());
            if (leaves) bed.session.hands().activate("com.apple.Notes");
            bed.session.advance(1);
            EXPECT_TRUE(settleDown(bed));
            EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
            EXPECT_EQ(bed.text(), "Plan\n好天ab\n尾");
            EXPECT_EQ(stored(bed), bed.text());
        }
    }
}

// The user opens another note while a skill's result goes in, keys typed before it waiting: the other
// note says that the write stopped because the user left, naming the note, not that someone changed it;
// the user's first key there takes that away, though the keys of the note left still wait.
TEST(TypingDuringEdits, ASkillWriteStoppedByAnotherNoteSaysTheUserLeftAndGoesAtTheirNextKey) {
    MeetingBed bed;
    const std::string other = bed.session.otherUUIDs().at(0);
    ASSERT_TRUE(showSkillResult(bed, 0.06));
    bed.runtime->toolbarRuntime().applySkill(SkillApply::below);
    typeEach(bed, "ab", 0.02);
    ASSERT_EQ(bed.text(), "Plan\n好天\n尾") << "nothing went in yet";
    bed.session.hands().openNote(other);
    EXPECT_FALSE(settleDown(bed)) << "nothing settles while another note shows";
    bed.session.advance(1);
    ASSERT_FALSE(bed.runtime->insertionBusy());
    const std::string told = "笔记「Plan」：写入前已离开，「扩写」的结果没有写入。";
    EXPECT_EQ(bed.runtime->status(), told);
    EXPECT_TRUE(bed.runtime->panels().isVisible());
    EXPECT_EQ(bed.runtime->panels().message(), told);
    typeEach(bed, "x", 0.06);
    bed.session.advance(0.5);
    EXPECT_FALSE(bed.runtime->panels().isVisible()) << bed.runtime->panels().message();

    bed.session.hands().openNote(bed.session.noteUUID());
    bed.session.advance(1);
    EXPECT_TRUE(settleDown(bed));
    EXPECT_EQ(bed.text(), "Plan\n好天ab\n尾");
    EXPECT_NE(stored(bed, other).find('x'), std::string::npos) << "the key typed there stays there";
}

// The same for the assistant's answer, inserted after the selection or put over it: given up because
// Notes refused the paste, it leaves the selected text, and the keys land after it.
TEST(TypingDuringEdits, KeysTypedDuringAnAssistantWriteGivenUpLandAfterTheSelectedText) {
    for (auto apply : {AssistantApply::insert, AssistantApply::replace}) {
        SCOPED_TRACE(apply == AssistantApply::insert ? "insert" : "replace");
        AssistantBed bed;
        bed.start();
        bed.backend->next = {{answerText("明天下雨。")}};
        bed.ask("改一下");
        bed.session.hands().setFaults({"refuse-menu"});
        bed.runtime->assistant().applyAssistant(apply);
        typeEach(bed, "ab", 0.02);
        EXPECT_TRUE(settleDown(bed));
        bed.session.advance(1);
        EXPECT_TRUE(settleDown(bed));
        ASSERT_FALSE(bed.runtime->insertionBusy());
        EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
        EXPECT_EQ(bed.text(), "Plan\n今天天气很好。ab\n尾");
        EXPECT_EQ(stored(bed), bed.text());
    }
}

// The user presses insert in the assistant while another note is shown, goes back to the note the
// answer is for and types on at once: the keys follow the answer, and its selection stays for it.
TEST(TypingDuringEdits, KeysTypedWhileTheAssistantWaitsForItsNoteFollowTheAnswer) {
    for (auto apply : {AssistantApply::insert, AssistantApply::replace}) {
        SCOPED_TRACE(apply == AssistantApply::insert ? "insert" : "replace");
        AssistantBed bed({ParsedNote{"别的\n正文", {}}});
        bed.start();
        bed.backend->next = {{answerText("明天下雨。")}};
        bed.ask("改一下");
        bed.session.hands().openNote(bed.session.otherUUIDs().at(0));
        bed.session.advance(0.3);
        bed.runtime->assistant().applyAssistant(apply);
        bed.session.advance(0.02);
        bed.session.hands().openNote(bed.session.noteUUID());
        bed.session.hands().select({5_u16, 7_u16});
        typeEach(bed, "abc", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), apply == AssistantApply::insert ? "Plan\n今天天气很好。\n明天下雨。abc\n尾" : "Plan\n明天下雨。abc\n尾");
        EXPECT_EQ(stored(bed), bed.text());
        EXPECT_EQ(stored(bed, bed.session.otherUUIDs().at(0)), "别的\n正文");
    }
}

// Whatever the user does next, the keys typed while a template goes in or an inline form converts
// stay in the note they were typed in, in their order, and no other note gets any.
TEST(TypingDuringEdits, KeysTypedDuringAnEditStayInTheirNoteWhateverTheUserDoesNext) {
    struct Edit {
        const char* name;
        std::string keys;
        std::string line;    // of the first note in the end
        std::string undone;  // the line once ⌘Z took back the keys typed after the edit's own
    };
    const std::vector<Edit> edits{
        {"template", "/mb⏎XYZ", "纪要\n议题：XYZ", "纪要\n议题："},
        {"inline form", "v **粗**ab", "v 粗ab", "v 粗"},
    };
    struct Next {
        const char* name;
        std::function<void(TemplateBed&)> take;
        bool undoes = false;
    };
    const std::vector<Next> steps{
        {"opens another note", [](TemplateBed& bed) { bed.session.hands().openNote(bed.session.otherUUIDs().at(0)); }},
        {"activates another application",
         [](TemplateBed& bed) { bed.session.hands().activate(std::string(SessionCore::otherBundleID)); }},
        {"opens quick open", [](TemplateBed& bed) { bed.runtime->quickOpener().showQuickOpen(); }},
        {"undoes", [](TemplateBed& bed) { bed.session.hands().key(USKeyboard::z, EventFlags::command); }, true},
        {"quits", [](TemplateBed& bed) { bed.runtime->stop(); }},
    };
    for (const auto& edit : edits) {
        for (const auto& next : steps) {
            SCOPED_TRACE(std::string(edit.name) + ", then " + next.name);
            MeetingBed bed;
            const std::string other = bed.session.otherUUIDs().at(0);
            typeEach(bed, edit.keys, 0.06);
            next.take(bed);
            const bool settled = settleDown(bed);
            EXPECT_EQ(settled, bed.session.observe().uuid == bed.session.noteUUID())
                << "nothing settles while another note shows";
            bed.session.advance(1);
            // The user comes back to the note: keys that waited for it land now.
            bed.session.hands().openNote(bed.session.noteUUID());
            bed.session.advance(1);
            EXPECT_TRUE(settleDown(bed));
            EXPECT_EQ(bed.runtime->keys().held().count(), 0u);
            EXPECT_EQ(bed.text(), "Plan\n" + (next.undoes ? edit.undone : edit.line) + "\n尾");
            EXPECT_EQ(stored(bed), bed.text());
            EXPECT_EQ(stored(bed, other), "另一条\n正文");
        }
    }
}

// Under load the next keys, or an input method's text, reach Notes before the pass reads the key that
// closed a marker: the marker still converts, and what followed it stays after it, the caret too.
TEST(TypingDuringEdits, AMarkerClosedBeforeTheKeysThatFollowedItWereReadStillConverts) {
    struct Case {
        const char* name;
        std::string keys;     // typed at 60 ms a key
        std::string closing;  // the key that closes the marker
        std::string ahead;    // typed at once after it; composed and committed with `composed`
        bool composed;
        std::string line;
        std::string command;
    };
    const std::vector<Case> cases{
        {"bold", "v **粗*", "*", "后文", false, "v 粗后文x", "bold"},
        {"italic", "w _斜", "_", "后", false, "w 斜后x", "italic"},
        {"inline code", "c `码", "`", "后", false, "c 码后x", "inline-mono"},
        {"bold, then an input method's text", "v **粗*", "*", "后", true, "v 粗后x", "bold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateBed bed;
        typeEach(bed, c.keys, 0.06);
        // Notes has the closing key at once; the pass reads the body as the key's delivery is due.
        bed.session.hands().type(c.closing);
        bed.session.settle();
        if (c.composed) {
            bed.session.hands().compose("hou");
            bed.session.hands().commit(c.ahead);
        } else {
            for (const auto& key : keysOf(c.ahead)) {
                bed.session.hands().type(key);
                bed.session.settle();
            }
        }
        EXPECT_TRUE(settleDown(bed));
        typeEach(bed, "x", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "Plan\n" + c.line + "\n尾");
        EXPECT_EQ(stored(bed), bed.text());
        if (c.command == "bold") {
            EXPECT_TRUE(hasBoldWeight(bed.runAt(7)));
            EXPECT_FALSE(hasBoldWeight(bed.runAt(8))) << "what followed the marker keeps its own look";
        }
    }
}

// A "/" typed while the note's link goes in comes after the link, whenever in the write it comes.
TEST(TypingDuringEdits, ASlashTypedWhileTheNoteLinkGoesInFollowsTheLink) {
    for (double after : {0.1, 1.0, 2.0}) {
        SCOPED_TRACE(after);
        TemplateBed bed;
        typeEach(bed, "/dqbjl⏎", 0.06);
        wait(bed, after);
        typeEach(bed, "/", 0.06);
        EXPECT_TRUE(settleDown(bed));
        EXPECT_EQ(bed.text(), "Plan\nPlan/\n尾");
        EXPECT_EQ(stored(bed), bed.text());
    }
}

// An input method starting to compose a moment after a marker closed, while the conversion is between
// its steps: the user's text stays, converted with what was composed after it, or the marker as typed.
TEST(TypingDuringEdits, ACompositionBegunDuringAConversionLosesNoText) {
    const std::vector<std::string> pinyin{"s", "sh", "shi", "shij", "shiji", "shijie"};
    for (const std::string closing : {"_", "*"}) {
        for (int later : {0, 15, 20, 25, 30, 35, 40, 60, 120}) {
            SCOPED_TRACE(closing + " " + std::to_string(later) + " ms");
            TemplateBed bed;
            typeEach(bed, "w " + closing + "斜", 0.06);
            bed.session.hands().type(closing);
            bed.session.settle();
            for (int step = 0; step < later / 5; ++step) bed.session.advance(keyStep);
            for (const auto& marked : pinyin) {
                bed.session.hands().compose(marked);
                bed.session.settle();
                for (int step = 0; step < 12; ++step) bed.session.advance(keyStep);
            }
            bed.session.hands().commit("世界");
            bed.session.settle();
            EXPECT_TRUE(settleDown(bed));
            auto line = bed.text();
            EXPECT_TRUE(line == "Plan\nw 斜世界\n尾" || line == "Plan\nw " + closing + "斜" + closing + "世界\n尾")
                << line;
            EXPECT_EQ(stored(bed), bed.text());
        }
    }
}


// "正在写入" stands from the turn the template's write begins until its checks end, and says once the text
// is placed that typing is safe again; a reading of the body that fails meanwhile takes nothing away. It
// asks the user not to type only where keys typed meanwhile could not wait for it, without the permission
// to post them again.
TEST(TypingDuringEdits, TheWritingMessageStandsFromTheWritesStartUntilItsChecksEnd) {
    struct Row {
        const char* name;
        bool readingFails;
        bool mayPost;
    };
    for (const Row& row : {Row{"every reading succeeds", false, true}, Row{"a reading fails during the checks", true, true},
                           Row{"keys cannot be posted again", false, false}}) {
        SCOPED_TRACE(row.name);
        const bool readingFails = row.readingFails;
        TemplateBed bed("纪要\n议题：{{cursor}}\n");
        if (!row.mayPost) bed.session.hands().revoke({"post"});
        typeEach(bed, "/mb", 0.06);
        bed.session.hands().key(USKeyboard::returnKey);
        for (int step = 0; step < 20 && !bed.runtime->insertionBusy(); ++step) bed.session.advance(0.005);
        ASSERT_TRUE(bed.runtime->insertionBusy());
        bed.session.settle();
        EXPECT_TRUE(bed.runtime->panels().isVisible()) << "shown as the write begins";
        int unreadable = 0;
        bed.accessibility->attributeChange = [&](std::string_view name, AXResult<SessionValue>& answer) {
            if (name != "AXValue" || unreadable == 0) return;
            --unreadable;
            answer = AXError::cannotComplete;
        };
        std::vector<std::string> seen;  // the messages in their order, "" while none stands
        double placedAt = -1, endedAt = -1;
        for (int step = 0; step < 1600 && endedAt < 0; ++step) {
            const auto& panels = bed.runtime->panels();
            std::string now = panels.isVisible() ? panels.message() : "";
            if (seen.empty() || seen.back() != now) seen.push_back(now);
            if (placedAt < 0 && bed.text() != "Plan\n/mb\n尾") {
                placedAt = step * 0.005;
                if (readingFails) unreadable = 1;
            }
            if (!bed.runtime->insertionBusy()) endedAt = step * 0.005;
            bed.session.advance(0.005);
        }
        EXPECT_GT(endedAt, placedAt + 2) << "the checks after the text took their time";
        auto writing = row.mayPost ? SafeInserter::writingKeysWaitMessage : SafeInserter::writingMessage;
        EXPECT_EQ(seen, (std::vector<std::string>{std::string(writing), std::string(SafeInserter::checkingMessage), ""}));
        EXPECT_EQ(bed.text(), "Plan\n纪要\n议题：\n尾");
        EXPECT_EQ(bed.failuresLogged(), 0u) << bed.runtime->status();
    }
}
