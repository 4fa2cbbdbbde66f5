/*
 * Checks that compactJSON writes sorted keys and one U+FFFD for each of two invalid bytes.
 */
#include "Platform/CompactJSON.h"

#include <gtest/gtest.h>

using namespace velloran;

TEST(CompactJSON, WritesKeysInOrderWithoutSpacesAndReplacesBytesThatAreNotUTF8) {
    nlohmann::json value = {{"b", {1, 2}}, {"a", "caf\xc3\xa9 \xff\xfe"}};
    EXPECT_EQ(compactJSON(value), "{\"a\":\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\",\"b\":[1,2]}");
}
