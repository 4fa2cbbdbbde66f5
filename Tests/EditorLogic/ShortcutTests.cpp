/*
 * Checks how a shortcut text becomes a key code and four flags, in the order command, option,
 * shift, control. Blanks, a plus sign and a repeated modifier are accepted, but shift alone is not
 * enough of a modifier.
 */
#include <gtest/gtest.h>

#include "EditorLogic/Shortcut.h"

using namespace velloran;

TEST(Shortcut, ParsesModifierSymbolsAndOneKey) {
    struct Case {
        std::string text;
        std::optional<Shortcut> expected;
    };
    // Key code 0 is the letter A, so a missing key has to be nullopt and cannot be told by a zero.
    const std::vector<Case> cases = {
        {"⌘O", Shortcut{31, true, false, false, false}},
        {" ⌥⌘a ", Shortcut{0, true, true, false, false}},
        {"⌘ + K", Shortcut{40, true, false, false, false}},
        {"⌘⇧o", Shortcut{31, true, false, true, false}},
        {"⌥⌘P", Shortcut{35, true, true, false, false}},
        {"\t⌃⌃5\t", Shortcut{23, false, false, false, true}},
        {"⌘⌃⌥⇧0", Shortcut{29, true, true, true, true}},
        {"⇧A", std::nullopt},
        {"A", std::nullopt},
        {"⌘", std::nullopt},
        {"⌘F1", std::nullopt},
        {"⌘;", std::nullopt},
        {"Cmd+A", std::nullopt},
        {"⌘Ａ", std::nullopt},  // a full-width letter is not a key of the table
        {"⌘ß", std::nullopt},   // upper-cased it is two letters
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Shortcut::parse(c.text), c.expected) << "⟨" << c.text << "⟩";
}
