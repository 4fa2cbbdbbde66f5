/*
 * Checks the token estimate against UTF-8 byte counts, and the conversion of provider kinds to and
 * from plain strings and JSON, where a spelling in another case or with a leading space is
 * refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "LLMKit/LLMProvider.h"
#include "LLMKit/TokenEstimate.h"

using namespace velloran;

TEST(TokenEstimate, HalfTheUTF8ByteCountRoundedUp) {
    // "中" takes three bytes in UTF-8, so 3 / 2 rounds up to 2; "中文" has six bytes and gives 3, and
    // the emoji has four and gives 2.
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

TEST(LLMProviderKind, IsItsRawValueInJSON) {
    EXPECT_EQ(nlohmann::json(LLMProviderKind::anthropic).dump(), R"("anthropic")");
    EXPECT_EQ(nlohmann::json::parse(R"("openai")").get<LLMProviderKind>(), LLMProviderKind::openai);
    for (const char* text : {R"("OpenAI")", "1", "null"}) {
        EXPECT_THROW(nlohmann::json::parse(text).get<LLMProviderKind>(), std::exception) << text;
    }
}
