#include <gtest/gtest.h>

#include "LLMKit/LLMProvider.h"
#include "LLMKit/TokenEstimate.h"

using namespace velloran;

TEST(TokenEstimate, HalfTheUTF8ByteCountRoundedUp) {
    const std::pair<const char*, int64_t> cases[] = {
        {"", 0}, {"a", 1}, {"ab", 1}, {"abc", 2}, {"中", 2}, {"中文", 3}, {"😀", 2},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(TokenEstimate::count(text), expected) << text;
}

TEST(LLMProviderKind, ParsesOnlyTheExactRawValue) {
    EXPECT_EQ(parseLLMProviderKind("openai"), LLMProviderKind::openai);
    EXPECT_EQ(parseLLMProviderKind("anthropic"), LLMProviderKind::anthropic);
    for (const char* text : {"Anthropic", "", " openai", "OPENAI"}) EXPECT_FALSE(parseLLMProviderKind(text)) << text;
    EXPECT_EQ(toString(LLMProviderKind::anthropic), "anthropic");
}
