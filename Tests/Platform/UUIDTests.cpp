/*
 * Checks that only hexadecimal digits grouped 8-4-4-4-12 by hyphens pass as a UUID, and that a
 * newly made one does.
 */
#include "Platform/UUID.h"

#include <gtest/gtest.h>

using namespace velloran;

TEST(UUIDString, MatchesTheWholeTextInEitherCase) {
    // The shifted hyphen, leading blank and G cases also have thirty-six characters, so length
    // alone cannot reject them.
    const std::pair<std::string, bool> cases[] = {
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", true},    {"6f9619ff-8b86-d011-b42d-00c04fc964ff", true},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", false}, {"6F9619FF-8B86-D011-B42D-00C04FC964F", false},
        {"6F9619FF8B86-D011-B42D-00C04FC964FFF", false},   {" 6F9619FF-8B86-D011-B42D-00C04FC964F", false},
        {"6G9619FF-8B86-D011-B42D-00C04FC964FF", false},   {"", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(isUUIDString(text), expected) << text;
    EXPECT_TRUE(isUUIDString(newUUIDString()));
}
