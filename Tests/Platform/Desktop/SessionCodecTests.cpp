#include "Platform/Desktop/SessionCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velloran;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

SessionValue roundTrip(const SessionValue& value) {
    auto line = SessionCodec::encode(SessionReply{1, value});
    return std::get<SessionReply>(SessionCodec::decode(line)).result.value();
}

}  // namespace

TEST(SessionCodec, ValuesRoundTripInTheirWireForm) {
    struct Case {
        const char* name;
        SessionValue value;
        const char* wire;
    };
    SessionAttributedText attributed{
        "粗体 x\xEF\xBF\xBC",
        {{{0, 2}, {{"AXFont", SessionDict{{"AXFontName", ".AppleSystemUIFontBold"}, {"AXFontSize", 13}}}}},
         {{2, 3}, {{"AXUnderline", 1}, {"AXLink", ""}}}}};
    const Case cases[] = {
        {"none", SessionValue(), "null"},
        {"text", "AXTextArea", "\"AXTextArea\""},
        {"empty text", "", "\"\""},
        {"text with escapes", "say \"hi\" \\ \n\t\x01\x7F end", "\"say \\\"hi\\\" \\\\ \\n\\t\\u0001\x7F end\""},
        {"whole number", 42, "42"},
        {"negative fraction", -2.5, "-2.5"},
        {"infinite number", infinity, "{\"number\":\"inf\"}"},
        {"bool", true, "true"},
        {"range", UTF16Range{3, 0}, "{\"range\":[3,0]}"},
        {"range with a negative location", UTF16Range{-1, 0}, "{\"range\":[-1,0]}"},
        {"rect", SessionRect{10, 20.5, 300, 18}, "{\"rect\":[10,20.5,300,18]}"},
        {"rect of infinite width", SessionRect{1, 2, infinity, 4}, "{\"rect\":[1,2,\"inf\",4]}"},
        {"point", SessionPoint{-5, 7}, "{\"point\":[-5,7]}"},
        {"size", SessionSize{800, 600}, "{\"size\":[800,600]}"},
        {"element", AXElement{4100, 12}, "{\"element\":{\"id\":12,\"pid\":4100}}"},
        {"array of elements", SessionArray{AXElement{1, 2}, "x"},
         "{\"array\":[{\"element\":{\"id\":2,\"pid\":1}},\"x\"]}"},
        {"empty array", SessionArray{}, "{\"array\":[]}"},
        {"dict", SessionDict{{"b", false}, {"a", UTF16Range{0, 1}}}, "{\"dict\":{\"a\":{\"range\":[0,1]},\"b\":false}}"},
        {"attributed text", attributed,
         "{\"attributed\":{\"runs\":[{\"attributes\":{\"AXFont\":{\"dict\":{\"AXFontName\":\".AppleSystemUIFontBold\","
         "\"AXFontSize\":13}}},\"range\":[0,2]},{\"attributes\":{\"AXLink\":\"\",\"AXUnderline\":1},\"range\":[2,3]}],"
         "\"text\":\"粗体 x\xEF\xBF\xBC\"}}"},
        {"data", SessionData{{0x00, 0xFF, 0x10}}, "{\"data\":\"AP8Q\"}"},
    };
    for (const auto& c : cases) {
        auto line = SessionCodec::encode(SessionReply{9, c.value});
        EXPECT_EQ(line, std::string("{\"id\":9,\"value\":") + c.wire + "}") << c.name;
        EXPECT_EQ(roundTrip(c.value), c.value) << c.name;
    }
    EXPECT_TRUE(std::isnan(*roundTrip(std::nan("")).number()));
    // Bytes that are not UTF-8 are sent as U+FFFD rather than breaking the line.
    EXPECT_EQ(SessionCodec::encode(SessionReply{9, "a\xFF b"}), "{\"id\":9,\"value\":\"a\xEF\xBF\xBD b\"}");
}

TEST(SessionCodec, MessagesRoundTrip) {
    const SessionMessage messages[] = {
        SessionHello{sessionProtocolVersion, SessionRole::app, "com.velloran.quorvel", 321},
        SessionHello{sessionProtocolVersion, SessionRole::session, "", 77},
        SessionCall{7, SessionMethod::axAttribute, {{"element", AXElement{77, 3}}, {"attribute", "AXValue"}}},
        SessionReply{7, AXError::noValue},
        SessionReply{8, SessionValue("周报")},
        SessionEvent{"ax.notification", {{"registration", 2}, {"notification", "AXValueChanged"}}},
    };
    for (const auto& message : messages) {
        auto line = SessionCodec::encode(message);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(SessionCodec::decode(line), message) << line;
    }
    EXPECT_EQ(SessionCodec::encode(SessionReply{7, AXError::noValue}), "{\"error\":-25212,\"id\":7}");
}

TEST(SessionCodec, MalformedLinesAreRefusedWithTheCallIDWhenItCanBeRead) {
    struct Case {
        const char* line;
        std::optional<uint64_t> callID;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"[1,2]", std::nullopt},
        {"{\"id\":-1,\"call\":\"ax.attribute\",\"arguments\":{}}", std::nullopt},
        {"{\"id\":3,\"call\":\"ax.nothing\",\"arguments\":{}}", 3},
        {"{\"id\":4,\"call\":\"ax.attribute\",\"arguments\":{\"element\":{\"element\":{\"pid\":1}}}}", 4},
        {"{\"id\":5,\"call\":\"ax.attribute\",\"arguments\":{\"range\":{\"range\":[1]}}}", 5},
        {"{\"id\":6,\"call\":\"ax.attribute\",\"arguments\":{\"x\":{\"data\":\"%%\"}}}", 6},
        {"{\"id\":7,\"call\":\"ax.attribute\",\"arguments\":{\"x\":{\"a\":1,\"b\":2}}}", 7},
        {"{\"id\":8,\"error\":-1}", std::nullopt},
        {"{\"id\":8,\"error\":0}", std::nullopt},
        {"{\"hello\":{\"protocol\":1,\"role\":\"boss\",\"bundleID\":\"\",\"pid\":1}}", std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            SessionCodec::decode(c.line);
            ADD_FAILURE() << "decoded: " << c.line;
        } catch (const SessionCodec::Malformed& malformed) {
            EXPECT_EQ(malformed.callID, c.callID) << c.line;
        }
    }
}
