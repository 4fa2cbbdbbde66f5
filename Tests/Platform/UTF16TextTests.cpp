/*
 * Keeps UTF-16 offsets and ranges apart from plain integers, and checks how text is cut and
 * replaced by them. The type rules are static assertions, so mixing up units stops the build
 * instead of failing a run. The runtime cases share a sample in which bytes, code points and
 * UTF-16 units all give different counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "Platform/Text/UTF16Offset.h"
#include "Platform/Text/UTF16Range.h"
#include "Platform/Text/UTF16Text.h"

namespace velloran {

// A byte count does not pass for a count of UTF-16 units, nor one back for a plain integer: each way is
// said by name.
static_assert(!std::is_convertible_v<size_t, UTF16Offset>);
static_assert(!std::is_convertible_v<int64_t, UTF16Offset>);
static_assert(!std::is_convertible_v<UTF16Offset, size_t>);
static_assert(!std::is_convertible_v<UTF16Offset, int64_t>);
static_assert(std::is_constructible_v<UTF16Offset, size_t>);
// A bool would otherwise pass for an offset of 0 or 1 by integral conversion.
static_assert(!std::is_constructible_v<UTF16Offset, bool>);
// The concept is false when the addition does not compile, which lets the absence of an operator
// be asserted.
template <typename Integer>
concept addsPlain = requires(UTF16Offset offset, Integer plain) { offset + plain; };
static_assert(!addsPlain<size_t> && !addsPlain<int>);
template <typename Integer>
concept comparesWithPlain = requires(UTF16Offset offset, Integer plain) { offset < plain; };
static_assert(!comparesWithPlain<size_t> && !comparesWithPlain<int>);
// A range takes offsets only: a plain location and length, bytes perhaps, do not brace into one.
template <typename Location, typename Length>
concept bracesIntoRange = requires(Location location, Length length) { UTF16Range{location, length}; };
static_assert(!bracesIntoRange<int64_t, int64_t> && !bracesIntoRange<size_t, size_t> && !bracesIntoRange<UTF16Offset, int>);
static_assert(bracesIntoRange<UTF16Offset, UTF16Offset>);
static_assert(!std::is_convertible_v<int64_t, UTF16Range>);

TEST(UTF16Offset, CountsAndComparesInItsOwnUnit) {
    constexpr auto offset = 3_u16;
    static_assert(offset.value() == 3 && offset.index() == 3u);
    EXPECT_EQ(offset + 2_u16, 5_u16);
    // 3 - 5 gives -2 instead of wrapping round to a huge unsigned number.
    EXPECT_EQ(offset - 5_u16, UTF16Offset(-2)) << "signed, as ranges read from the session are";
    EXPECT_LT(UTF16Offset(-2), 0_u16);
    EXPECT_EQ(std::clamp(UTF16Offset(9), 0_u16, offset), offset);
    EXPECT_EQ(UTF16Offset(), 0_u16);
    auto moving = offset;
    EXPECT_EQ(++moving, 4_u16);
    EXPECT_EQ(moving -= 4_u16, 0_u16);
}

TEST(UTF16Text, ConvertsOnceAndCutsAsTheUTF8HelpersDo) {
    // In units, a is at 0, 中 at 1, the emoji at 2 and 3, and b at 4. Offset 3 thus splits the
    // pair, and 5 is the end.
    UTF16Text text("a中😀b");  // 1 + 1 + 2 + 1 units
    EXPECT_EQ(text.length(), 5_u16);
    EXPECT_EQ(text.units(), u"a中😀b");
    EXPECT_EQ(text.utf8(), "a中😀b");
    struct Case {
        const char* name;
        UTF16Range range;
        std::string slice;
    };
    // A range is a location and a length, not two ends: {1, 3} covers units 1 to 3. {3, 100} is
    // cut back to units 3 and 4, and loses the lone half at 3, which leaves b.
    const Case cases[] = {
        {"inside", {1_u16, 3_u16}, "中😀"},
        {"starts inside the pair: the broken half is dropped", {3_u16, 100_u16}, "b"},
        {"ends inside the pair", {0_u16, 3_u16}, "a中"},
        {"past the end: clamped", {9_u16, 1_u16}, ""},
        {"empty at the end", {5_u16, 0_u16}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text.slice(c.range), c.slice);
    }
    EXPECT_EQ(text.replacing({1_u16, 3_u16}, "x"), "axb");
    // Location 9 is clamped to the end at 5, so the replacement is appended, just as with the
    // empty range at 5.
    EXPECT_EQ(text.replacing({9_u16, 1_u16}, "x"), "a中😀bx");
    EXPECT_EQ(text.replacing({5_u16, 0_u16}, "x"), "a中😀bx");
    EXPECT_EQ(UTF16Text(), UTF16Text(""));
}

}  // namespace velloran
