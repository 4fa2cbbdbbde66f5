/*
 * Checks that shownPath() writes line breaks, control characters and bytes that are not UTF-8 as
 * visible escapes and leaves other text, a backslash included, as it stands.
 */
#include <gtest/gtest.h>

#include "Platform/ShownPath.h"

using namespace velloran;

TEST(ShownPath, ShowsWhatWouldBreakALineAndKeepsTheRest) {
    struct Case {
        std::string path;
        std::string shown;
    };
    const Case cases[] = {
        {"/home/林/Pictures/Quorvel/2025-03-07-读书笔记 🍅", "/home/林/Pictures/Quorvel/2025-03-07-读书笔记 🍅"},
        {"/out/a\nb\tc\rd", "/out/a\\nb\\tc\\rd"},
        {"/out/\x1b[31mred", "/out/\\x1b[31mred"},
        {"/out/\x7f", "/out/\\x7f"},
        {"/out/\u2028line\u0085", "/out/\\u2028line\\u0085"},
        {"/out/caf\xe9", "/out/caf\\xe9"},  // not UTF-8
        {"/out/a\\b", "/out/a\\b"},
        {"/out/\xef\xbf\xbd", "/out/\xef\xbf\xbd"},  // a replacement character of its own
    };
    // The expected text is already escaped, so it labels a failure without breaking the output
    // line.
    for (const auto& c : cases) EXPECT_EQ(shownPath(c.path), c.shown) << c.shown;
}
