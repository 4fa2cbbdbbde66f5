/*
 * Checks where a position in one text lies in a changed copy of it, or that it is gone. Gravity
 * matters for text inserted exactly at the position: by default the place stays in front of it,
 * while a caret with the other gravity goes behind it.
 */
#include "EditorLogic/TextPlace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velloran {
namespace {

TEST(TextPlace, APlaceKeepsToTheTextAroundItOrIsGone) {
    struct Case {
        const char* name;
        std::u16string before, after;
        int64_t at;
        std::optional<int64_t> carried;
        TextPlace::Gravity gravity = TextPlace::Gravity::before;
    };
    // From ab|cd to abXb|cd the typed Xb ends like the text before the caret, and the place still
    // moves past both units, 2 + 2 = 4. In Xab|cdY neither end agrees with the old text, so the
    // place has to be found by what surrounds it, one unit further on.
    const std::vector<Case> cases{
        {"the same text", u"计划\n/rb\nW", u"计划\n/rb\nW", 6, 6},
        {"changed after the place", u"ab|cd", u"ab|cdXY", 3, 3},
        {"changed before the place", u"ab|cd", u"aXYb|cd", 3, 5},
        {"text inserted at the place comes before it", u"ab", u"abXY", 2, 2},
        {"a caret goes after keys typed at it", u"ab|cd", u"abXb|cd", 2, 4, TextPlace::Gravity::after},
        {"a caret where text was replaced stays before it", u"ab|cd", u"abQQcd", 2, 2, TextPlace::Gravity::after},
        {"a caret at the very end goes after keys typed there", u"ab", u"abXY", 2, 4, TextPlace::Gravity::after},
        {"the place inside a change", u"ab|cd", u"aQQd", 3, std::nullopt},
        {"a change on either side", u"ab|cd", u"Xab|cdY", 3, 4},
        {"at the very end, the text grown before it", u"abc", u"XXabc", 3, 5},
        {"past the text", u"ab", u"ab", 3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto carried = TextPlace::carried(c.before, UTF16Offset(c.at), c.after, c.gravity);
        EXPECT_EQ(carried, c.carried ? std::optional(UTF16Offset(*c.carried)) : std::nullopt);
    }
}

}  // namespace
}  // namespace velloran
