// Inline styles toggled on a selection in the session's Notes, on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "EditorKit/ClipboardLoan.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Unicode.h"
#include "Tests/EditorKit/TriggerBed.h"
#include "Tests/Support/FailureOf.h"

using namespace velloran;

namespace {

// "Plan\n" and then the runs given, the selection over all of them.
struct ToggleBed : TriggerBed {
    // The text is copied into the body, not moved, because its length is measured afterwards. The
    // title takes offsets 0 to 4, so the selection starts at 5. Selecting and settling come before
    // a test's first capture, which therefore sees the selection in place.
    ToggleBed(std::string text, std::vector<ParsedRun> runs, NotesFaults faults = {})
        : TriggerBed({.body = ParsedNote{"Plan\n" + text, withTitle(std::move(runs))}, .faults = faults}) {
        length = static_cast<int64_t>(Unicode::toUTF16(text).size());
        session.hands().select({5_u16, UTF16Offset(length)});
        session.settle();
    }
    // Static because it runs while the base class is still being built. The extra run covers the
    // five units of "Plan\n"; without it the given runs would start on the title.
    static std::vector<ParsedRun> withTitle(std::vector<ParsedRun> runs) {
        runs.insert(runs.begin(), ParsedRun{.length = 5});
        return runs;
    }
    // Captures afresh on each call, so the toggle works on the selection as it stands. A test that
    // needs an outdated snapshot calls toggleInline itself.
    std::string toggle(const std::string& style) {
        return finish(runtime->toolbarRuntime().toggleInline(style, capture(), false));
    }
    // Each character of the selection, whether it has the style as Notes stores it.
    std::string styled(bool (*has)(const ParsedRun&)) {
        // One mark per UTF-16 unit from offset 5, over the length measured at construction. After
        // an edit that shortens or lengthens the text, just the marks before the edit can be
        // compared, hence the substr calls in some tests.
        std::string marks;
        for (int64_t at = 5; at < 5 + length; ++at) marks += has(runAt(at)) ? '+' : '-';
        return marks;
    }
    int64_t length = 0;
};

bool underlinedRun(const ParsedRun& run) { return run.underlined; }

}  // namespace

TEST(InlineToggle, TheFirstReadingDecidesTheDirection) {
    struct Case {
        const char* name;
        std::vector<ParsedRun> runs;  // over "abcd"
        std::string bold;             // afterwards
    };
    // A selection that is bold throughout loses it; anything less is completed. "ab" plain and
    // "cd" bold reads as partly bold, so the aim is "++++" even where the first press takes the
    // bold away.
    const std::vector<Case> cases{
        {"all bold: removed", {{.length = 4, .fontWeight = 1}}, "----"},
        {"plain first, bold after: completed at once", {{.length = 2}, {.length = 2, .fontWeight = 1}}, "++++"},
        // Notes takes the bold off everything at the first press; the second, by key, puts it on.
        {"bold first, plain after: completed by a second press", {{.length = 2, .fontWeight = 1}, {.length = 2}}, "++++"},
        {"plain: added", {{.length = 4}}, "++++"},
    };
    for (const auto& c : cases) {
        ToggleBed bed("abcd", c.runs);
        EXPECT_EQ(bed.toggle("bold"), "no failure") << c.name;
        EXPECT_EQ(bed.styled(hasBoldWeight), c.bold) << c.name;
        EXPECT_EQ(bed.capture().selection, (UTF16Range{5_u16, 4_u16})) << c.name << ": the selection is back";
    }
}

TEST(InlineToggle, APressNotesIgnoresIsPressedAgainByKeyThenReported) {
    // Notes' readings never show bold, whatever its commands do.
    ToggleBed bed("abcd", {{.length = 4}});
    // Runs on each parameterized answer and alters just successful readings of attributed text.
    // The note's stored runs stay untouched, which lets the test compare what was read with what
    // was stored.
    bed.accessibility->parameterizedChange = [](std::string_view name, const SessionValue&, AXResult<SessionValue>& answer) {
        if (name != "AXAttributedStringForRange" || !answer.ok()) return;
        auto text = *answer.value().as<SessionAttributedText>();
        for (auto& run : text.runs) run.attributes["AXFont"] = SessionDict{{"AXFontName", "HelveticaNeue"}, {"AXFontSize", 13}};
        answer = SessionValue(text);
    };
    auto started = bed.session.clock().monotonicNow();
    auto ended = started;
    auto toggle = bed.runtime->toolbarRuntime().toggleInline("bold", bed.capture(), false);
    // The step runs while the toggle waits, so `ended` holds the virtual time of its last wait.
    // Steps of 0.01 s keep the measured time close to the real sum of the waits.
    auto outcome = outcomeOf(bed.session.tasks(), std::move(toggle), [&] {
        bed.session.advance(0.01);
        ended = bed.session.clock().monotonicNow();
    });
    EXPECT_EQ(outcome, "READ_FAILED: 样式没有完全加上，请再试一次。");
    double waited = std::chrono::duration<double>(ended - started).count();
    EXPECT_GE(waited, 1.6) << "two full waits of 0.8 s";
    // A third wait of 0.8 s would bring the total to 2.4 s, so this bound proves that the toggle
    // gave up after the second.
    EXPECT_LT(waited, 1.8);
    bed.session.advance(2);
    // The first press stored bold and the second took it off again. A single press would have left
    // "++++".
    EXPECT_EQ(bed.styled(hasBoldWeight), "----") << "the menu's press and the key's both reached Notes";
}

TEST(InlineToggle, FailsWhenTheSelectionCannotEndStyled) {
    // The blanks can store a strike, but coverage leaves them out, so the check after the press
    // cannot succeed.
    ToggleBed blanks(" \t ", {{.length = 3}});
    EXPECT_EQ(blanks.toggle("strike"), "READ_FAILED: 样式没有完全加上，请再试一次。") << "blanks never read as struck";

    ToggleBed typed("abcd", {{.length = 4}});
    auto snapshot = typed.capture();
    // Offset 9 is the end of "abcd" (5 + 4). The snapshot predates the "x", so the toggle has to
    // stop on the conflict before it sends a command.
    typed.session.hands().select({9_u16, 0_u16});
    typed.session.hands().type("x");
    EXPECT_EQ(typed.finish(typed.runtime->toolbarRuntime().toggleInline("bold", snapshot, false)), conflictText());
    EXPECT_EQ(typed.styled(hasBoldWeight).substr(0, 1), "-") << "nothing pressed";
}

TEST(InlineToggle, ItalicTheCommandCannotShowIsPastedRunByRun) {
    // A font Notes knows no faces of: the menu's italic leaves it upright.
    ToggleBed bed("ab cd", {{.length = 2, .fontName = "Acme-Regular"}, {.length = 1}, {.length = 2, .fontName = "Acme-Regular"}});
    EXPECT_EQ(bed.toggle("italic"), "no failure");
    // Offset 7 is the blank between the words; it shows no slant and is left out of the check.
    for (int64_t at : {5, 6, 8, 9}) {
        auto run = bed.runAt(at);
        // The next line dereferences the name, so a run without one has to end the test here.
        ASSERT_TRUE(run.fontName.has_value()) << at;
        EXPECT_TRUE(FontCatalogue::nameSaysItalic(*run.fontName)) << at << " " << *run.fontName;
    }
    EXPECT_EQ(bed.text(), "Plan\nab cd");
}

TEST(InlineToggle, UnderlineComesOffByPastingAndLinksKeepTheirs) {
    // The text starts at 5: "aa " covers 5 to 7, the link 8 and 9, " bb" 10 to 12. Three units
    // lose the underline, two keep it and three lose it, which gives "---++---".
    ToggleBed bed("aa 链接 bb", {{.length = 3, .underlined = true},
                               {.length = 2, .underlined = true, .link = "https://example.org"},
                               {.length = 3, .underlined = true}});
    // Taking the underline off borrows the general pasteboard. Something recognisable is put there
    // first, so that its return can be checked.
    ClipboardLoan::Item users;
    users.values[std::string(PasteboardType::plainText)] = {'m', 'i', 'n', 'e'};
    ClipboardLoan::put({users}, *bed.desktop.pasteboards, PasteboardName::general);

    EXPECT_EQ(bed.toggle("underline"), "no failure");
    EXPECT_EQ(bed.text(), "Plan\naa 链接 bb");
    EXPECT_EQ(bed.styled(underlinedRun), "---++---");
    EXPECT_EQ(bed.runAt(8).link, "https://example.org");
    // The clipboard is given back on the virtual clock, so time has to move on before it is read.
    bed.session.advance(1);
    EXPECT_EQ(ClipboardLoan::snapshot(*bed.desktop.pasteboards, PasteboardName::general), std::vector{users})
        << "the user's clipboard is back";

    // With nothing but a link selected there is no text left to change, and the toggle counts as
    // done although the underline remains.
    ToggleBed links("链接", {{.length = 2, .underlined = true, .link = "https://example.org"}});
    EXPECT_EQ(links.toggle("underline"), "no failure") << "only links: nothing to paste";
    EXPECT_EQ(links.styled(underlinedRun), "++");
}

TEST(InlineToggle, UnderlineThatDoesNotSettleStopsBeforeItsStyleIsPasted) {
    ToggleBed late("aa bb", {{.length = 5, .underlined = true}}, {.delayPaste = true});
    EXPECT_EQ(late.toggle("underline"), "no failure") << "a paste 0.4 s late is waited for";
    EXPECT_EQ(late.styled(underlinedRun), "-----");

    // The paste loses its last blank, so the body differs from what the toggle expects. It reports
    // that and stops before the second step, which would paste the style onto a range that no
    // longer matches.
    ToggleBed trimmed("aa ", {{.length = 3, .underlined = true}}, {.dropTrailingSpaces = true});
    EXPECT_EQ(trimmed.toggle("underline"), "READ_FAILED: 去掉下划线时正文没有按预期更新。");
    // Just the two letters are compared, as the blank after them was dropped.
    EXPECT_EQ(trimmed.styled(underlinedRun).substr(0, 2), "--") << "pasted without underline, its style never pasted";
}
