// Markdown triggers carried out in the session's Notes through the editor actions.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "EditorKit/ClipboardLoan.h"
#include "EditorLogic/Triggers.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Text/StoredStyle.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/FailureOf.h"

using namespace velloran;

namespace {

// The faults are part of the bed from its construction, so they already hold for the first write a
// test makes.
TriggerBed noteBed(std::string body, NotesFaults faults = {}) {
    return TriggerBed({.body = ParsedNote{std::move(body), {}}, .faults = faults});
}

// Applies the trigger the caret completes, as the processing pass would, with the line found from the
// caret.
std::string applyAtCaret(TriggerBed& bed) {
    // One snapshot serves both the match and the write, so the trigger's positions refer to the
    // text that the write is checked against. The line must have a caret, since its position is
    // taken without a check.
    auto snapshot = bed.capture();
    auto trigger = Triggers::match(snapshot.currentLine(), snapshot.lineCaret().value(), {.fullWidthAliases = true});
    // Differs from the "no failure" of a finished write, so a test whose text matches no trigger
    // fails instead of passing with nothing done.
    if (!trigger) return "no trigger";
    return bed.finish(bed.actions().apply(*trigger, snapshot, std::nullopt, false));
}

// A run without a font name counts as not monospaced.
bool isMonospaced(const ParsedRun& run) { return run.fontName && FontCatalogue::isMonospaced(*run.fontName); }

// One item with a single type, holding the text's bytes without a terminator. The clipboard test
// compares whole items, so an extra type or byte would make them unequal.
ClipboardLoan::Item plainText(const std::string& text) {
    ClipboardLoan::Item item;
    item.values[std::string(PasteboardType::plainText)] = {text.begin(), text.end()};
    return item;
}

}  // namespace

TEST(TriggerApplication, TurnsEachConstructIntoItsNotesFormatAndLeavesWhatFollowsPlain) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<int64_t> caret;  // none: at the end, where Notes opens the note
        std::string converted;
        std::function<void(TriggerBed&)> check;
    };
    // The two block markers are applied with the caret right behind them, before the text: 7 is 5
    // units of title line plus "# ", and 9 is 5 plus "[x] ". The inline ones need the caret behind
    // their closing marker. After "x " the converted character stands at 7, and what the check
    // types lands at 8.
    const std::vector<Case> cases = {
        {"a title marker", "Plan\n# abc", 7, "Plan\nabc",
         [](TriggerBed& bed) { EXPECT_EQ(bed.runAt(5).styleType, StoredStyle::title); }},
        {"a done checklist item", "Plan\n[x] milk", 9, "Plan\nmilk",
         [](TriggerBed& bed) {
             EXPECT_EQ(bed.runAt(5).styleType, StoredStyle::checklist);
             EXPECT_EQ(bed.runAt(5).checklistDone, 1);
         }},
        {"bold", "Plan\nx **b**", std::nullopt, "Plan\nx b",
         [](TriggerBed& bed) {
             bed.session.hands().type("c");
             EXPECT_TRUE(hasBoldWeight(bed.runAt(7)));
             EXPECT_FALSE(hasBoldWeight(bed.runAt(8))) << "typed after the bold word";
         }},
        {"strike, pressed again at the caret", "Plan\nx ~~s~~", std::nullopt, "Plan\nx s",
         [](TriggerBed& bed) {
             bed.session.hands().type("c");
             EXPECT_TRUE(bed.runAt(7).strikethrough);
             EXPECT_FALSE(bed.runAt(8).strikethrough) << "typed after the struck word";
         }},
        {"inline code", "Plan\nx `c`", std::nullopt, "Plan\nx c",
         [](TriggerBed& bed) {
             bed.session.hands().type("d");
             EXPECT_TRUE(isMonospaced(bed.runAt(7)));
             EXPECT_FALSE(isMonospaced(bed.runAt(8))) << "typed after the code";
         }},
        {"a link", "Plan\n[链接](https://example.org/a?b=1&c=\"d\")", std::nullopt, "Plan\n链接",
         [](TriggerBed& bed) {
             EXPECT_EQ(bed.runAt(5).link, "https://example.org/a?b=1&c=\"d\"");
             // The link's text starts at 5 and has two units, so the caret belongs at 7, with
             // nothing selected.
             EXPECT_EQ(bed.session.observe().selection, (UTF16Range{7_u16, 0_u16})) << "the caret after the link";
         }},
    };
    for (const auto& c : cases) {
        auto bed = noteBed(c.body);
        if (c.caret) bed.session.hands().select({UTF16Offset(*c.caret), 0_u16});
        EXPECT_EQ(applyAtCaret(bed), "no failure") << c.name;
        EXPECT_EQ(bed.text(), c.converted) << c.name;
        // Comes after the comparison of the text because some of the checks type another character
        // into the note.
        c.check(bed);
    }
}

// The code run covers "x `c`" at size 20. After the conversion "c" stands at offset 7, which is
// where the size is read: 20 if Notes tells it, otherwise the body size 13.
TEST(TriggerApplication, InlineCodeTakesTheSizeOfItsFirstCharacterOrBodySize) {
    auto sized = [](bool readable) {
        TriggerBed bed({.body = ParsedNote{"Plan\nx `c`", {{.length = 5}, {.length = 5, .pointSize = 20}}}});
        if (!readable) {
            // Notes gives the font of the converted character without its size.
            bed.accessibility->parameterizedChange = [](std::string_view name, const SessionValue& parameter,
                                                        AXResult<SessionValue>& answer) {
                const auto* range = parameter.as<UTF16Range>();
                // Changes the answer for the converted character alone; other reads, and those
                // that failed, pass through untouched. A parameter that is not a range gives a
                // null pointer here and is skipped too.
                if (name != "AXAttributedStringForRange" || !range || *range != UTF16Range{7_u16, 1_u16} || !answer.ok()) return;
                auto text = *answer.value().as<SessionAttributedText>();
                for (auto& run : text.runs)
                    if (auto font = run.attributes.find("AXFont"); font != run.attributes.end())
                        font->second = SessionDict{{"AXFontName", "Menlo-Regular"}};
                answer = SessionValue(text);
            };
        }
        EXPECT_EQ(applyAtCaret(bed), "no failure");
        // A run without a size gives 0, which matches neither expected value and so cannot pass
        // for the fallback.
        return bed.runAt(7).pointSize.value_or(0);
    };
    EXPECT_EQ(sized(true), 20);
    EXPECT_EQ(sized(false), 13);
}

TEST(TriggerApplication, ItalicThatTheMenuCannotShowIsPastedAsAnItalicStyle) {
    // Notes shows the Chinese word upright after the menu's italic, as faces without an italic do.
    auto bed = noteBed("Plan\nabc *中文*");
    bed.accessibility->parameterizedChange = [](std::string_view name, const SessionValue& parameter,
                                                AXResult<SessionValue>& answer) {
        const auto* range = parameter.as<UTF16Range>();
        // Offset 9 is where the Chinese word starts once its markers are gone, after 5 units of
        // title line and 4 of "abc ". Reads that start elsewhere keep their real fonts.
        if (name != "AXAttributedStringForRange" || !range || range->location != 9_u16 || !answer.ok()) return;
        auto text = *answer.value().as<SessionAttributedText>();
        // Every run in the answer gets an upright face, so the check after the menu command sees
        // no italic and the conversion has to take the other way, pasting a style.
        for (auto& run : text.runs) run.attributes["AXFont"] = SessionDict{{"AXFontName", "PingFangSC-Regular"}, {"AXFontSize", 13}};
        answer = SessionValue(text);
    };
    EXPECT_EQ(applyAtCaret(bed), "no failure");
    EXPECT_EQ(bed.text(), "Plan\nabc 中文");
    // The italic typing style of the marker went onto the word as a pasted style.
    auto run = bed.runAt(9);
    ASSERT_TRUE(run.fontName.has_value());
    EXPECT_TRUE(FontCatalogue::nameSaysItalic(*run.fontName)) << *run.fontName;
}

TEST(TriggerApplication, AFailureAfterTheReplacementSendsOneUndo) {
    // The user's typing is the undo group before the conversion's: a second ⌘Z would take it away.
    {
        auto bed = noteBed("Plan\n", {.refuseMenuPress = true});
        // Typed rather than given in the body, so that the marker is an undo group of its own. One
        // undo brings back "# "; a second would leave "Plan\n" and fail the comparison below.
        bed.session.hands().type("# ");
        EXPECT_EQ(applyAtCaret(bed), "WRITE_FAILED: 备忘录格式命令没有执行。");
        EXPECT_EQ(bed.text(), "Plan\n# ") << "the marker is back";
    }
}

TEST(TriggerApplication, AFormatAppliedStaysAppliedWhateverNotesShowsAfterwards) {
    // Once the typing style is pasted back the conversion is done: a body unreadable a moment later (the
    // user clicked elsewhere, Notes was busy) says nothing about it.
    auto bed = noteBed("Plan\nx **b**");
    bool pastedStyle = false;
    // The flag tells whether the latest action was the style paste, as any other action sets it
    // back to false.
    bed.accessibility->afterAction = [&](const AXElement& element, std::string_view) {
        auto title = bed.session.desktop().accessibility->attribute(element, "AXTitle");
        pastedStyle = title.ok() && title.value() == SessionValue("粘贴样式");
    };
    // Fails exactly one read of the body after the style paste. That read finds the flag set,
    // plants the failure and clears the flag; the next one finds it clear and removes the failure
    // again, so the checks below read the real text.
    bed.accessibility->beforeRead = [&](std::string_view name) {
        if (name != "AXValue") return;
        if (pastedStyle)
            bed.accessibility->bodyAnswers.insert_or_assign("AXValue", AXResult<SessionValue>(AXError::failure));
        else
            bed.accessibility->bodyAnswers.erase("AXValue");
        pastedStyle = false;
    };
    EXPECT_EQ(applyAtCaret(bed), "no failure");
    bed.session.advance(0.5);
    EXPECT_EQ(bed.text(), "Plan\nx b");
    EXPECT_TRUE(hasBoldWeight(bed.runAt(7))) << "the bold is kept";
    // The text and the bold could also look right after an undo and a second attempt, so the key
    // presses are counted as well.
    EXPECT_EQ(bed.posting->presses(USKeyboard::z, EventFlags::command), 0) << "nothing taken back";
}

// The paste arrives after the conversion has stopped waiting for it. The result is a conflict
// although the link still lands, and an undo sent at that point could take back something else.
TEST(TriggerApplication, ALinkThatDoesNotShowInTimeIsAConflictAndStays) {
    auto bed = noteBed("Plan\n[链接](https://example.org)", {.delayPaste = true});
    EXPECT_EQ(applyAtCaret(bed), conflictText());
    bed.session.advance(0.5);
    EXPECT_EQ(bed.text(), "Plan\n链接") << "nothing undone";
}

TEST(TriggerApplication, BacksTheNoteUpOncePerTenMinutes) {
    auto bed = noteBed("Plan\n");
    // The second word starts with a space to keep it apart from the first. Both conversions fall
    // within a few seconds of each other and share the backup made for the first.
    for (const char* word : {"**a**", " **b**"}) {
        bed.session.hands().type(word);
        EXPECT_EQ(applyAtCaret(bed), "no failure") << word;
        bed.session.advance(1);  // the font pasteboard comes back
    }
    EXPECT_EQ(bed.backupCount(), 1u);
    // With the seconds already spent above, this puts the third conversion more than 600 s after
    // the first backup, so it makes a second one.
    bed.session.advance(600);
    bed.session.hands().type(" **c**");
    EXPECT_EQ(applyAtCaret(bed), "no failure");
    EXPECT_EQ(bed.backupCount(), 2u);
    EXPECT_EQ(bed.text(), "Plan\na b c");
}

TEST(TriggerApplication, PreparedCommandsPasteOnlyThroughALoan) {
    auto bed = noteBed("Plan\n");
    // A clipboard command passed straight to format is turned down with an error, while paste,
    // which lends the clipboard and gives it back, is the way that works below.
    EXPECT_EQ(bed.finish(bed.actions().format("copy-style", bed.capture(), false)),
              "INVALID_ARGUMENT: 剪贴板命令必须走完整保存路径。");
    EXPECT_EQ(bed.backupCount(), 0u) << "refused before the backup";

    // Puts the user's own text on the clipboard first, so there is something that the loan has to
    // return.
    ClipboardLoan::put({plainText("用户的")}, *bed.desktop.pasteboards, PasteboardName::general);
    EXPECT_EQ(bed.finish(bed.actions().paste({plainText("粘贴")}, bed.capture(), false)), "no failure");
    EXPECT_EQ(bed.text(), "Plan\n粘贴");
    bed.session.advance(0.5);
    // Read 0.5 s after the paste, because the loan is returned with a delay. The clipboard must
    // hold the user's single item again and nothing of the pasted text.
    EXPECT_EQ(ClipboardLoan::snapshot(*bed.desktop.pasteboards, PasteboardName::general), std::vector{plainText("用户的")});
}
