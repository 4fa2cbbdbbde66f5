/*
 * Pins down what counts towards a chat request's token estimate and when two stream events or
 * messages are equal.
 */
#include <gtest/gtest.h>

#include "LLMKit/ChatRecords.h"

using namespace velloran;

TEST(ChatRequest, EstimatesContentsAndToolArgumentsOnly) {
    ChatRequest request;
    EXPECT_EQ(request.estimatedTokens(), 0);

    request.messages = {
        {"system", "abc", {}, std::nullopt},                          // 2
        {"user", "中", {}, std::nullopt},                             // 2
        {"assistant", "", {{"call_1", "search_notes", "{}"}}, std::nullopt},  // 1
        {"tool", "", {}, "call_1"},                                   // 0
    };
    // 2 + 2 + 1 + 0: the assistant's 1 comes from the arguments "{}", while the call's ID and name
    // add nothing.
    EXPECT_EQ(request.estimatedTokens(), 5);

    request.messages[0].role = "user";
    request.messages[3].toolCallID = std::nullopt;
    request.tools = {{"search_notes", "Search the notes", R"({"type":"object"})"}};
    // Changing a role, dropping a tool call ID and offering a tool leave the estimate at 5.
    EXPECT_EQ(request.estimatedTokens(), 5);
}

TEST(ChatEvent, ComparesCaseAndPayload) {
    EXPECT_EQ(ChatEvent(ChatDoneEvent{1, 2, "m"}), ChatEvent(ChatDoneEvent{1, 2, "m"}));
    EXPECT_NE(ChatEvent(ChatDoneEvent{1, 2, "m"}), ChatEvent(ChatDoneEvent{1, 3, "m"}));
    EXPECT_NE(ChatEvent(ChatDoneEvent{1, 2, "m"}), ChatEvent(ChatDoneEvent{1, 2, "n"}));
    EXPECT_NE(ChatEvent(ChatTextEvent{"x"}), ChatEvent(ChatToolCallsEvent{}));
    // An empty tool call ID is not the same as none.
    EXPECT_NE((ChatMessage{"tool", "", {}, ""}), (ChatMessage{"tool", "", {}, std::nullopt}));
}
