/*
 * Checks that ampersands and angle brackets are escaped, double quotes only by `textAndQuotes`,
 * and apostrophes and Chinese text by neither.
 */
#include <gtest/gtest.h>

#include "Platform/HTMLEscape.h"

using namespace velloran;

TEST(HTMLEscape, EscapesTextAndOptionallyQuotes) {
    EXPECT_EQ(HTMLEscape::text("<a href=\"x\">&amp;'</a>"), "&lt;a href=\"x\"&gt;&amp;amp;'&lt;/a&gt;");
    EXPECT_EQ(HTMLEscape::textAndQuotes("<a href=\"x\">&amp;'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;'&lt;/a&gt;");
    EXPECT_EQ(HTMLEscape::text("中文\n"), "中文\n");
}
