/*
 * Checks how a model's reply becomes a draft of titles, body and tags, or fails with a fixed
 * message. Each row of one table pairs a raw reply with either the draft or the message expected.
 * A helper turns the parser's throw into a value, so both outcomes pass through the same loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "NoteKitCore/Document/VelloranError.h"
#include "PublishKit/XHSJSON.h"

using namespace velloran;

namespace {

// Expected when the whole reply is not one JSON object: a code fence, words before it, an outer
// array or a missing brace is enough.
const std::string noJSON = "小红书文案没有返回 JSON。";
// Expected when the object parses but no title survives trimming, as with [" ", ""], or the body
// is absent, blank or not a string. Missing tags are no failure.
const std::string noTitleOrBody = "小红书文案没有返回标题和正文。";

// The draft read, or the message of the INVALID_ARGUMENT it fails with.
std::variant<XHSDraft, std::string> read(const std::string& reply) {
    try {
        return XHSJSON::parse(reply);
    } catch (const VelloranError& error) {
        // A wrong code is recorded without stopping, so the message is still returned and
        // compared.
        EXPECT_EQ(error.code, "INVALID_ARGUMENT");
        return error.message;
    }
}

}  // namespace

TEST(XHSJSON, ReadsTheDraftOrSaysWhatIsMissing) {
    struct Case {
        std::string reply;
        std::variant<XHSDraft, std::string> expected;
    };
    const Case cases[] = {
        // Elements become text and are trimmed; blank ones go; other members are ignored.
        {R"({"titles": ["A", "  ", 2], "body": "  正文 \n", "tags": [], "extra": 1})", XHSDraft{{"A", "2"}, "正文", {}}},
        {"\n\t {\"titles\": [\"标题\"], \"body\": \"正文\", \"tags\": [\" #话题 \", \"读书\"]} \n",
         XHSDraft{{"标题"}, "正文", {"#话题", "读书"}}},
        {R"({"titles": [true, 2.5, null, [1], "B"], "body": "b"})", XHSDraft{{"true", "2.5", "[1]", "B"}, "b", {}}},
        {R"({"titles": ["A"], "body": "b", "tags": "not a list"})", XHSDraft{{"A"}, "b", {}}},
        {R"({"titles": ["A"], "tags": ["t"]})", noTitleOrBody},
        {R"({"titles": ["A"], "body": "  \n "})", noTitleOrBody},
        {R"({"titles": ["A"], "body": 5})", noTitleOrBody},
        {R"({"titles": [" ", ""], "body": "b"})", noTitleOrBody},
        {R"({"titles": "A", "body": "b"})", noTitleOrBody},
        {R"({})", noTitleOrBody},
        {"```json\n{\"titles\": [\"A\"], \"body\": \"b\"}\n```", noJSON},
        {R"(好的：{"titles": ["A"], "body": "b"})", noJSON},
        {R"([{"titles": ["A"], "body": "b"}])", noJSON},
        {R"("just text")", noJSON},
        {R"({"titles": ["A"], "body": "b")", noJSON},
        {"", noJSON},
        // Bytes that are not UTF-8 are read as U+FFFD, as text is everywhere.
        {"{\"titles\": [\"A\"], \"body\": \"\xff\"}", XHSDraft{{"A"}, "\xEF\xBF\xBD", {}}},
    };
    for (const auto& [reply, expected] : cases) {
        auto got = read(reply);
        if (auto* draft = std::get_if<XHSDraft>(&expected)) {
            // Must stop the test here: std::get below would throw on a message.
            ASSERT_TRUE(std::holds_alternative<XHSDraft>(got)) << reply << " failed: " << std::get<std::string>(got);
            const auto& actual = std::get<XHSDraft>(got);
            EXPECT_EQ(actual.titles, draft->titles) << reply;
            EXPECT_EQ(actual.body, draft->body) << reply;
            EXPECT_EQ(actual.tags, draft->tags) << reply;
        } else {
            // Compares whole variants, so a draft where a message is expected fails too.
            EXPECT_EQ(got, expected) << reply;
        }
    }
}
