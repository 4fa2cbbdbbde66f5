/*
 * Checks which marker typed before the caret turns into a formatting command, and over what range.
 * One table of lines, carets and contexts feeds two tests: the first expects the listed trigger or
 * none, the second takes the entries that fire and checks that a blocking flag silences them. The
 * last test covers a divider whose dashes were already turned into a long dash, which is
 * recognised from the line before and after that change. Ranges and carets count UTF-16 units.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "EditorLogic/Triggers.h"

namespace velloran {

// Failures name the trigger's fields, not its bytes.
static void PrintTo(const Trigger& t, std::ostream* out) {
    *out << "{(" << t.markerRange.location.value() << "," << t.markerRange.length.value() << ") \"" << t.replacement << "\" "
         << t.command << (t.isInline ? " inline" : " block") << (t.linkURL ? " <" + *t.linkURL + ">" : "") << "}";
}

}  // namespace velloran

using namespace velloran;

namespace {

// A block marker takes the line from its start up to the caret, so the range begins at 0, and the
// replacement is empty because the marker simply goes away.
Trigger blockTrigger(int64_t length, std::string command) { return {{0_u16, UTF16Offset(length)}, "", std::move(command), false, {}}; }

// The range covers the construct with its delimiters, and inner is the text that takes its place.
// For "ab **cd**" with the caret at 9 that is location 3, length 6 and cd.
Trigger inlineTrigger(int64_t location, int64_t length, std::string inner, std::string command,
                      std::optional<std::string> link = std::nullopt) {
    return {{UTF16Offset(location), UTF16Offset(length)}, std::move(inner), std::move(command), true, std::move(link)};
}

const TriggerContext noFlags{};
const TriggerContext withAliases{.fullWidthAliases = true};
// Aliases are on here as well, so that 【】 is refused for being in a heading and not for want of
// aliases.
const TriggerContext inHeading{.fullWidthAliases = true, .alreadyHeading = true};

// An empty expected means that nothing may fire. The caret may lie outside the line, as 3 does in
// a line of two units, and then no trigger comes.
struct TriggerCase {
    std::string line;
    int64_t caret;
    TriggerContext context;
    std::optional<Trigger> expected;
};

// In "😀 **好**" the emoji takes 2 units and the space 1, so the construct starts at 3, and its 5
// units end at the caret, 8. After Return, **b** has the caret at 6 but the range still covers 5,
// leaving the line break alone. Two backslashes before *a* escape each other, so the range starts
// at 2; a single one stops the trigger.
const std::vector<TriggerCase> triggerCases = {
    // Block markers: the whole text before the caret, from the start of the line.
    {"# ", 2, noFlags, blockTrigger(2, "title")},
    {"# ", 1, noFlags, std::nullopt},
    {"# ", 0, noFlags, std::nullopt},
    {"# ", 3, noFlags, std::nullopt},
    {" # ", 3, noFlags, std::nullopt},
    {"# abc", 2, noFlags, blockTrigger(2, "title")},
    {"## ", 3, noFlags, blockTrigger(3, "heading")},
    {"### ", 4, noFlags, blockTrigger(4, "subheading")},
    {"#### ", 5, noFlags, std::nullopt},
    {"- ", 2, noFlags, blockTrigger(2, "bullet")},
    {"* ", 2, noFlags, blockTrigger(2, "bullet")},
    {"1. ", 3, noFlags, blockTrigger(3, "number")},
    {"2. ", 3, noFlags, std::nullopt},
    {"[] ", 3, noFlags, blockTrigger(3, "checklist")},
    {"[ ] ", 4, noFlags, blockTrigger(4, "checklist")},
    {"[x] ", 4, noFlags, blockTrigger(4, "checked-checklist")},
    {"[X] ", 4, noFlags, std::nullopt},
    {"> ", 2, noFlags, blockTrigger(2, "quote")},
    {"``` ", 4, noFlags, blockTrigger(4, "mono")},
    {"---\n", 4, noFlags, blockTrigger(4, "divider")},
    {"---", 3, noFlags, std::nullopt},
    // Full-width aliases, only when asked for.
    {"【】", 2, withAliases, blockTrigger(2, "checklist")},
    {"【】", 2, noFlags, std::nullopt},
    {"【 】 ", 4, withAliases, blockTrigger(4, "checklist")},
    {"＃ ", 2, withAliases, blockTrigger(2, "title")},
    {"＃ ", 2, noFlags, std::nullopt},
    {"》 ", 2, withAliases, blockTrigger(2, "quote")},
    {"···", 3, withAliases, blockTrigger(3, "mono")},
    {"｀｀｀ ", 4, withAliases, blockTrigger(4, "mono")},
    {"——-\n", 4, withAliases, blockTrigger(4, "divider")},
    {"———\n", 4, withAliases, blockTrigger(4, "divider")},
    {"———\n", 4, noFlags, std::nullopt},
    // A heading paragraph takes no block marker, but still its inline styles.
    {"# ", 2, inHeading, std::nullopt},
    {"【】", 2, inHeading, std::nullopt},
    {"ab **cd**", 9, inHeading, inlineTrigger(3, 6, "cd", "bold")},
    // Inline constructs close at the caret; the order settles overlaps.
    {"**b**", 5, noFlags, inlineTrigger(0, 5, "b", "bold")},
    {"*b*", 3, noFlags, inlineTrigger(0, 3, "b", "italic")},
    {"_a_", 3, noFlags, inlineTrigger(0, 3, "a", "italic")},
    {"x ~~s t~~", 9, noFlags, inlineTrigger(2, 7, "s t", "strike")},
    {"`c`", 3, noFlags, inlineTrigger(0, 3, "c", "inline-mono")},
    {"**cd** x", 8, noFlags, std::nullopt},
    {"**b** tail", 5, noFlags, inlineTrigger(0, 5, "b", "bold")},
    {"**a** **b**", 11, noFlags, inlineTrigger(6, 5, "b", "bold")},
    {"snake_case_", 11, noFlags, std::nullopt},
    // The line of a construct just ended by Return.
    {"**b**\n", 6, noFlags, inlineTrigger(0, 5, "b", "bold")},
    // Positions count UTF-16 units: the emoji takes two.
    {"😀 **好**", 8, noFlags, inlineTrigger(3, 5, "好", "bold")},
    // Escapes: an odd run of backslashes before the construct.
    {"\\*a*", 4, noFlags, std::nullopt},
    {"\\\\*a*", 5, noFlags, inlineTrigger(2, 3, "a", "italic")},
    {"\\**b**", 6, noFlags, std::nullopt},
    // An attachment inside the inner text.
    {"**a\uFFFCb**", 7, noFlags, std::nullopt},
    {"_a\uFFFC_", 4, noFlags, std::nullopt},
    // Links need http or https and a host.
    {"[站点](https://a/path)", 20, noFlags, inlineTrigger(0, 20, "站点", "link", "https://a/path")},
    {"see [x](http://example.org/?q=1#f)", 34, noFlags,
     inlineTrigger(4, 30, "x", "link", "http://example.org/?q=1#f")},
    {"[文档](https://例子.中国/文档)", 22, noFlags, inlineTrigger(0, 22, "文档", "link", "https://例子.中国/文档")},
    {"[x](https:///path)", 18, noFlags, std::nullopt},
    {"[x](ftp://a/b)", 14, noFlags, std::nullopt},
    {"[x](https://a b)", 16, noFlags, std::nullopt},
};

}  // namespace

TEST(Triggers, MatchesTheTextBeforeTheCaret) {
    for (const auto& c : triggerCases)
        EXPECT_EQ(Triggers::match(c.line, c.caret, c.context), c.expected) << "line ⟨" << c.line << "⟩ caret " << c.caret;
}

TEST(Triggers, BlockingContextsStopEveryTrigger) {
    // Pointers to members let one loop switch the flags on in turn. A new flag that ought to block
    // everything is not covered until it is added to this list.
    const std::vector<std::pair<const char*, bool TriggerContext::*>> flags = {
        {"composing", &TriggerContext::composing}, {"monospaced", &TriggerContext::monospaced},
        {"inTable", &TriggerContext::inTable},     {"inLink", &TriggerContext::inLink},
        {"undoBlocked", &TriggerContext::undoBlocked},
    };
    for (const auto& c : triggerCases) {
        // Entries that expect nothing would pass whatever the flag does.
        if (!c.expected) continue;
        for (const auto& [name, flag] : flags) {
            // A copy keeps the case's own aliases and heading setting, so the flag is the one
            // thing that differs from the run that fired.
            TriggerContext context = c.context;
            context.*flag = true;
            EXPECT_EQ(Triggers::match(c.line, c.caret, context), std::nullopt) << name << " ⟨" << c.line << "⟩";
        }
    }
}

TEST(Triggers, RecognisesADividerThatNotesAlreadyReplaced) {
    // The line after the change is one long dash and its break, two units, so a caret just past
    // the break is at 2.
    const std::string dash = "—\n";
    struct DividerCase {
        std::string previousLine;
        int64_t previousCaret;
        std::string currentLine;
        int64_t caret;
        TriggerContext context;
        bool fires;
    };
    // Both sides must fit: the old line is a divider marker with the caret right after its three
    // dashes, and the new one is the dash and break with the caret at 2. Another block marker in
    // the old line does not count, and aliases, headings and blocked undo have the same effect as
    // for typed markers.
    const std::vector<DividerCase> dividerCases = {
        {"---", 3, dash, 2, noFlags, true},
        {"---\n", 3, dash, 2, noFlags, true},  // the old line with its line break, caret before it
        {"---", 3, dash, 1, noFlags, false},
        {"---", 3, "—", 1, noFlags, false},
        {"---", 2, dash, 2, noFlags, false},
        {"---", 4, dash, 2, noFlags, false},
        {"---", -1, dash, 2, noFlags, false},
        {"——-", 3, dash, 2, withAliases, true},
        {"———", 3, dash, 2, withAliases, true},
        {"———", 3, dash, 2, noFlags, false},
        {"---", 3, dash, 2, inHeading, false},
        {"---", 3, dash, 2, {.undoBlocked = true}, false},
        {"# ", 2, dash, 2, noFlags, false},
    };
    for (const auto& c : dividerCases) {
        auto trigger = Triggers::nativeDivider(c.previousLine, c.previousCaret, c.currentLine, c.caret, c.context);
        EXPECT_EQ(trigger, c.fires ? std::optional(blockTrigger(2, "divider")) : std::nullopt)
            << "⟨" << c.previousLine << "⟩ " << c.previousCaret << " then ⟨" << c.currentLine << "⟩ " << c.caret;
    }
}
