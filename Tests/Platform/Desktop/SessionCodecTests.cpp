/*
 * Fixes the JSON form of the messages a session exchanges and how strictly their lines are read.
 * Encoding is compared with exact strings, so a change of key order or number format fails here.
 * Decoding is checked by round trips, by malformed lines that have to throw
 * SessionCodec::Malformed, and by comparing what is accepted with nlohmann's parser. The tables
 * about reading write the decoded message again and compare that text, so they rely on the encoder
 * that the first tests check.
 */
#include "Platform/Desktop/SessionCodec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

using namespace velloran;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Carries the value through a whole reply, as values travel only inside messages. std::get throws
// if the line comes back as another kind of message.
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
    // The text is 5 UTF-16 units: two characters, a space, "x" and U+FFFC. The runs, 2 and 3 units
    // long, cover it exactly.
    SessionAttributedText attributed{
        "粗体 x\xEF\xBF\xBC",
        {{{0_u16, 2_u16}, {{"AXFont", SessionDict{{"AXFontName", ".AppleSystemUIFontBold"}, {"AXFontSize", 13}}}}},
         {{2_u16, 3_u16}, {{"AXUnderline", 1}, {"AXLink", ""}}}}};
    // Null, text, numbers and booleans stand bare; the other kinds are wrapped in an object whose
    // single key names the kind. JSON has no infinity, so it goes as the string "inf", wrapped
    // when it is the value itself. Data is base64: the bytes 00 FF 10 become AP8Q.
    const Case cases[] = {
        {"none", SessionValue(), "null"},
        {"text", "AXTextArea", "\"AXTextArea\""},
        {"empty text", "", "\"\""},
        {"text with escapes", "say \"hi\" \\ \n\t\x01\x7F end", "\"say \\\"hi\\\" \\\\ \\n\\t\\u0001\x7F end\""},
        {"whole number", 42, "42"},
        {"negative fraction", -2.5, "-2.5"},
        {"infinite number", infinity, "{\"number\":\"inf\"}"},
        {"bool", true, "true"},
        {"range", UTF16Range{3_u16, 0_u16}, "{\"range\":[3,0]}"},
        {"range with a negative location", UTF16Range{UTF16Offset(-1), 0_u16}, "{\"range\":[-1,0]}"},
        {"rect", SessionRect{10, 20.5, 300, 18}, "{\"rect\":[10,20.5,300,18]}"},
        {"rect of infinite width", SessionRect{1, 2, infinity, 4}, "{\"rect\":[1,2,\"inf\",4]}"},
        {"point", SessionPoint{-5, 7}, "{\"point\":[-5,7]}"},
        {"size", SessionSize{800, 600}, "{\"size\":[800,600]}"},
        {"element", AXElement{4100, 12}, "{\"element\":{\"id\":12,\"pid\":4100}}"},
        {"array of elements", SessionArray{AXElement{1, 2}, "x"},
         "{\"array\":[{\"element\":{\"id\":2,\"pid\":1}},\"x\"]}"},
        {"empty array", SessionArray{}, "{\"array\":[]}"},
        {"dict", SessionDict{{"b", false}, {"a", UTF16Range{0_u16, 1_u16}}}, "{\"dict\":{\"a\":{\"range\":[0,1]},\"b\":false}}"},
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
    // Kept out of the table because NaN is not equal to itself, so the comparison there would
    // fail.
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
        // A message is one line, so a line break inside it would split it.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(SessionCodec::decode(line), message) << line;
    }
    // Errors travel as their number, and keys are sorted, which puts "error" before "id".
    EXPECT_EQ(SessionCodec::encode(SessionReply{7, AXError::noValue}), "{\"error\":-25212,\"id\":7}");
}

TEST(SessionCodec, MalformedLinesAreRefusedWithTheCallIDWhenItCanBeRead) {
    struct Case {
        const char* line;
        std::optional<uint64_t> callID;
    };
    // The ID is reported only for a call. An ID of -1 does not fit the unsigned type, and a bad
    // reply such as `{"id":8,"error":-1}` gives none although its ID is readable. Calls 3 to 7
    // have a good ID and fail later: an unknown method, an element without its id, a range of one
    // number, data that is not base64, and an object with two keys.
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
            // Reached only when decode returns, which is itself the failure.
            ADD_FAILURE() << "decoded: " << c.line;
        } catch (const SessionCodec::Malformed& malformed) {
            EXPECT_EQ(malformed.callID, c.callID) << c.line;
        }
    }
}

// The lines a strict JSON reader takes and no others, each also put to nlohmann's reader; `read` is the
// reply's value written again, empty for a refused line.
TEST(SessionCodec, LinesAreReadAsAStrictJSONReaderReadsThem) {
    using namespace std::string_literals;
    struct Case {
        std::string line;
        std::string read;
    };
    // Puts a value into a reply as raw text, so a case can also close the value early and add
    // members after it.
    auto reply = [](const std::string& value) { return "{\"id\":1,\"value\":" + value + "}"; };
    // Numbers too small become 0 and those too large for a double are refused;
    // 18446744073709551616 is 2^64, one past the unsigned range, and is read as a double.
    // Surrogates have to come in pairs, and overlong UTF-8, encoded surrogates and code points
    // above U+10FFFF are refused. Unknown members are skipped but still have to be valid JSON. A
    // whole byte order mark is passed over, a partial one is not. A NUL after the message ends the
    // input, while one inside it is an error.
    const Case cases[] = {
        {reply("1e-400"), "0"},
        {reply("-0"), "0"},
        {reply("1E+2"), "100"},
        {reply("18446744073709551616"), "1.8446744073709552e+19"},
        {reply("1e400"), ""},
        {reply("01"), ""},
        {reply("1."), ""},
        {reply(".5"), ""},
        {reply("+1"), ""},
        {reply("-"), ""},
        {reply("tru"), ""},
        {reply("nulll"), ""},
        {reply(R"("\u00e9\ud83d\ude00\/\b")"), "\"é😀/\\b\""},
        {reply(R"("\u0000")"), R"("\u0000")"},
        {reply(R"("\ud800")"), ""},
        {reply(R"("\udc00")"), ""},
        {reply(R"("\ud800\u0041")"), ""},
        {reply(R"("\u12G4")"), ""},
        {reply(R"("\x")"), ""},
        {reply("\"a\x01\""), ""},
        {reply("\"\xC0\x80\""), ""},
        {reply("\"\xED\xA0\x80\""), ""},
        {reply("\"\xF4\x90\x80\x80\""), ""},
        {reply("\"a\0b\""s), ""},
        {reply(R"({"array":[1,]})"), ""},
        {reply(R"(null,"other":[[{"a":[]}],"\""])"), "null"},
        {reply(R"(null,"other":1e999)"), ""},
        {reply("null"), "null"},
        {"\xEF\xBB\xBF" + reply("null"), "null"},
        {"\xEF\xBB" + reply("null"), ""},
        {" \t\r\n" + reply("null") + " \r\n", "null"},
        {reply("null") + "\0 after the end"s, "null"},
        {reply("null") + " {}", ""},
        {R"({"id":1,"value":null)", ""},
        {R"({"id":1,,"value":null})", ""},
        {R"({"id":1 "value":null})", ""},
        {R"({"id":1,"value":null,})", ""},
        {R"({id:1,"value":null})", ""},
        {"{\"id\":1\0,\"value\":null}"s, ""},
    };
    for (const auto& c : cases) {
        // Tests the table itself against nlohmann's parser, so an expectation that departs from it
        // fails too.
        EXPECT_EQ(nlohmann::json::accept(c.line), !c.read.empty()) << c.line;
        // Stays empty when decode throws, which is how the table marks a refused line.
        std::string read;
        try {
            read = SessionCodec::encode(SessionCodec::decode(c.line));
        } catch (const SessionCodec::Malformed&) {
        }
        EXPECT_EQ(read, c.read.empty() ? "" : reply(c.read)) << c.line;
    }
}

// What the JSON reader makes of members written twice, escaped keys and whole numbers past the signed
// range is what the messages hold.
TEST(SessionCodec, MembersAreReadAsTheJSONReaderReadsThem) {
    struct Case {
        const char* line;
        const char* read;
    };
    const Case cases[] = {
        {R"({"id":1,"value":1,"value":{"range":[2,3]}})", R"({"id":1,"value":{"range":[2,3]}})"},
        {R"({"id":1,"value":{"range":"x","range":[2,3]}})", R"({"id":1,"value":{"range":[2,3]}})"},
        {R"({"id":1,"value":{"dict":{"b":{"bad":1},"a":1,"b":2}}})", R"({"id":1,"value":{"dict":{"a":1,"b":2}}})"},
        {R"({"\u0069d":1,"value":{"\u0072ange":[2,3]}})", R"({"id":1,"value":{"range":[2,3]}})"},
        {R"({"id":1,"value":{"range":[18446744073709551615,0]}})", R"({"id":1,"value":{"range":[-1,0]}})"},
        {R"({"id":1,"error":18446744073709526411})", R"({"error":-25205,"id":1})"},
        {R"({"hello":{"protocol":1,"role":"app","bundleID":"b","pid":2},"id":"ignored","value":{"bad":1}})",
         R"({"hello":{"bundleID":"b","pid":2,"protocol":1,"role":"app"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionCodec::encode(SessionCodec::decode(c.line)), c.read) << c.line;
    // In turn: two kinds in one value; a number one below the smallest signed 64-bit integer,
    // which does not wrap; and IDs written as -0 and 1.0, since an ID has to be written as an
    // unsigned whole number, whatever its value.
    const char* refused[] = {
        R"({"id":1,"value":{"range":[2,3],"rect":[0,0,1,1]}})",
        R"({"id":1,"value":{"range":[-9223372036854775809,0]}})",
        R"({"id":-0,"value":null})",
        R"({"id":1.0,"value":null})",
    };
    for (const char* line : refused) EXPECT_THROW(SessionCodec::decode(line), SessionCodec::Malformed) << line;
}
