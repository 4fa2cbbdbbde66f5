/*
 * Drives a key panel holding one focused text field and checks where each key press ends up: at
 * the command-digit callback, in the field's text, or nowhere. The steps share one panel, so the
 * digits and the typed text carry over from step to step.
 */
#include "EditorKit/KeyPanel.h"

#include <gtest/gtest.h>

#include <vector>

#include "EditorKit/PassivePanel.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"

using namespace velloran;

TEST(KeyPanel, CommandDigitsOneToNineGoToTheCallbackAndNeverToTheField) {
    KeyPanel panel({0, 0, 300, 80}, PassivePanel::floatingStyle);
    std::string typed;
    panel.setContent([&] {
        auto field = View::textField("搜索", typed, [&](const std::string& text) { typed = text; });
        return View::view({0, 0, 300, 80}, {std::move(field)});
    });
    panel.orderFront();
    ASSERT_TRUE(panel.isKey());
    ASSERT_TRUE(panel.focus("搜索"));

    constexpr uint16_t key0 = 29, key3 = 20;
    // Swallowed without a callback too.
    panel.keyDown(key3, EventFlags::command, u"3");
    EXPECT_EQ(typed, "");

    std::vector<int> digits;
    panel.onCommandDigit = [&](int digit) { digits.push_back(digit); };
    // The press carries the character "3" as well, so a key let through to the field would show up
    // in the typed text.
    panel.keyDown(key3, EventFlags::command, u"3");
    EXPECT_EQ(digits, std::vector<int>{3});
    struct Passed {
        const char* name;
        uint16_t code;
        uint64_t flags;
    };
    // None of these may add a second 3 to the digits: zero is outside the range, and an extra
    // modifier makes a different shortcut.
    for (auto [name, code, flags] : {Passed{"⌘0", key0, EventFlags::command},
                                     Passed{"⌘⇧3", key3, EventFlags::command | EventFlags::shift},
                                     Passed{"⌥⌘3", key3, EventFlags::command | EventFlags::option},
                                     Passed{"⌘A", USKeyboard::a, EventFlags::command}}) {
        panel.keyDown(code, flags, u"");
        EXPECT_EQ(digits, std::vector<int>{3}) << name;
    }
    panel.keyDown(key3, 0, u"3");
    EXPECT_EQ(typed, "3");  // a plain digit is typed
}
