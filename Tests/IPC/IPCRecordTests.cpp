/*
 * Checks how dates, params and results turn into JSON and back. Encoding is compared with exact
 * text: keys sorted, no spaces, optional members left out when unset, required ones written even
 * when empty. Decoding is tried on wrong types and missing members, which must throw
 * IPCDecodingError, and on encoded records, which must come back equal.
 */
#include <gtest/gtest.h>

#include "IPC/IPCParams.h"
#include "IPC/IPCResult.h"

namespace velloran {
namespace {

using IPCJSON::JSON;

IPCNote sampleNote() {
    IPCNote note;
    note.uuid = "U1";
    note.title = "标题";
    note.account = "iCloud";
    // Counted in seconds from the start of 2001 in UTC: a test below expects 1.5 to be written as
    // 2001-01-01T00:00:01.500Z.
    note.created = Date{0};
    note.modified = Date{1.5};
    return note;
}

TEST(IPCJSONTest, DatesReadWithOrWithoutFractionAndWriteMilliseconds) {
    Date whole = IPCJSON::date("2025-03-01T08:05:09Z");
    Date fraction = IPCJSON::date("2025-03-01T08:05:09.123Z");
    EXPECT_NEAR(fraction.timeIntervalSince(whole), 0.123, 1e-6);
    EXPECT_EQ(IPCJSON::dateString(whole), "2025-03-01T08:05:09.000Z");
    EXPECT_EQ(IPCJSON::dateString(fraction), "2025-03-01T08:05:09.123Z");
    for (const char* bad : {"2025-03-01", "2025-03-01T08:05:09", "yesterday"}) {
        try {
            IPCJSON::date(bad);
            // Without this line, a bad date that was accepted would let the test pass.
            ADD_FAILURE() << bad;
        } catch (const IPCDecodingError& error) {
            EXPECT_STREQ(error.what(), "date");
        }
    }
    EXPECT_THROW(IPCJSON::date(JSON(12)), IPCDecodingError);
}

TEST(IPCJSONTest, CompactSortedUnescapedSlashesNoNewline) {
    IPCParams params;
    params.markdown = "a\nb/c";
    params.folder = "x/y";
    params.vars = {{"z", "1"}, {"a", "2"}};
    std::string text = IPCJSON::encodeRecord(params);
    // The members and the keys inside vars are both sorted, whatever order they were set in. In
    // this raw string the backslash and n are two characters, not a line break.
    EXPECT_EQ(text, R"({"folder":"x/y","markdown":"a\nb/c","vars":{"a":"2","z":"1"}})");
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(IPCParamsTest, PresentValuesAlwaysWrittenAbsentLeftOut) {
    EXPECT_EQ(IPCJSON::encodeRecord(IPCParams{}), "{}");
    IPCParams params;
    // Whether a member is written depends on its being set, not on its value, so false here and
    // the empty ids below both appear.
    params.createFolder = false;
    EXPECT_EQ(IPCJSON::encodeRecord(params), R"({"createFolder":false})");
    params = {};
    params.templateName = "周报";
    params.ids = std::vector<std::string>{};
    params.since = Date{0};
    EXPECT_EQ(IPCJSON::encodeRecord(params), R"({"ids":[],"since":"2001-01-01T00:00:00.000Z","template":"周报"})");
}

TEST(IPCParamsTest, DecodingIsStrictAboutTypes) {
    struct Case {
        const char* json;
        bool decodes;
    };
    // Nothing is converted: a number in quotes, 1.5 for an integer and 1 for a boolean all fail.
    // Null stands for an absent member, as with limit, but not for an element of ids.
    for (auto [json, decodes] : std::vector<Case>{
             {R"({"limit":null})", true},
             {R"({"limit":20,"unknown":[1,2]})", true},
             {R"({"vars":{"a":"1"}})", true},
             {R"({"expectedModified":"2025-03-01T08:05:09Z"})", true},
             {R"({"limit":"20"})", false},
             {R"({"limit":1.5})", false},
             {R"({"vars":{"a":1}})", false},
             {R"({"ids":["a",null]})", false},
             {R"({"id":7})", false},
             {R"({"createFolder":1})", false},
             {R"({"since":"2025-03-01"})", false},
             {R"([])", false},
         }) {
        if (decodes)
            EXPECT_NO_THROW(IPCJSON::decodeRecord<IPCParams>(json)) << json;
        else
            EXPECT_THROW(IPCJSON::decodeRecord<IPCParams>(json), IPCDecodingError) << json;
    }
    auto params = IPCJSON::decodeRecord<IPCParams>(R"({"limit":null,"template":"t","interactive":false})");
    EXPECT_EQ(params.limit, std::nullopt);
    EXPECT_EQ(params.templateName, "t");
    EXPECT_EQ(params.interactive, false);
}

TEST(IPCParamsTest, RoundTripsEveryField) {
    // The values follow the order of the fields in IPCParams, so a field inserted in the middle
    // shifts those after it. One that encoding or decoding skipped would come back unset and break
    // the equality.
    IPCParams params{"id", std::vector<std::string>{"a", "b"}, "q", "f", "t", Date{10}, Date{20}, "created", 5,
                     "html", "md", "title", "h", Date{30.25}, true, false, "s",
                     std::map<std::string, std::string>{{"k", "v"}}, "r", true, "xhs", "theme", true, "/out", 2,
                     "n", true, "tpl"};
    EXPECT_EQ(IPCJSON::decodeRecord<IPCParams>(IPCJSON::encodeRecord(params)), params);
}

TEST(IPCResultTest, RequiredMembersAlwaysPresent) {
    EXPECT_EQ(IPCJSON::encodeRecord(IPCResult{}), "{}");
    EXPECT_EQ(IPCResult{}.encodedByteCount(), 2);

    IPCResult result;
    result.notes = std::vector<IPCNote>{};
    result.folders = std::vector<IPCFolder>{{"Leaf", 0, {}}};
    EXPECT_EQ(IPCJSON::encodeRecord(result), R"({"folders":[{"children":[],"name":"Leaf","noteCount":0}],"notes":[]})");

    IPCNote hit = sampleNote();
    hit.snippet = "…匹配…";
    JSON json = IPCJSON::write(hit);
    EXPECT_EQ(json["isLocked"], false);
    EXPECT_EQ(json["isShared"], false);
    EXPECT_EQ(json["tags"], JSON::array());
    EXPECT_EQ(json["lossy"], JSON::array());
    EXPECT_EQ(json["truncated"], false);
    EXPECT_EQ(json["modified"], "2001-01-01T00:00:01.500Z");
    EXPECT_FALSE(json.contains("body"));
    EXPECT_FALSE(json.contains("format"));
    EXPECT_FALSE(json.contains("channel"));

    // Only the first six members are given; the optional ones left unset must be absent, not
    // written as null or false.
    IPCStatus status{"0.22.2", true, true, "尚未检测", 3, false};
    JSON statusJSON = IPCJSON::write(status);
    for (const char* member : {"accessibilityTrusted", "inputMonitoring", "editorRunning", "editorStatus"})
        EXPECT_FALSE(statusJSON.contains(member)) << member;
}

TEST(IPCResultTest, DecodingFailsOnMissingRequiredMember) {
    IPCResult result;
    result.note = sampleNote();
    result.skills = std::vector<IPCSkill>{{"润色", "改写", "m", "markdown", "结果"}};
    result.usage = IPCUsage{"m", 1, 2};
    result.publish = IPCPublish{"md", {"/a.md"}, "", "t", "T", {}, "b", {}, {}, {}};
    result.status = IPCStatus{"0.22.2", true, false, "已授权", 0, true, true, "已授权", false, "设置中已关闭"};
    result.tags = std::vector<IPCTag>{{"work", 2}};
    // The untouched record must decode first, so that the failures below can only come from
    // account.
    EXPECT_EQ(IPCJSON::decodeRecord<IPCResult>(IPCJSON::encodeRecord(result)), result);

    JSON json = IPCJSON::write(result);
    json["note"].erase("account");
    EXPECT_THROW(IPCJSON::decodeRecord<IPCResult>(json.dump()), IPCDecodingError);
    json = IPCJSON::write(result);
    // Null does not pass for a required member, though it does for an optional one such as limit
    // in the params.
    json["note"]["account"] = nullptr;
    EXPECT_THROW(IPCJSON::decodeRecord<IPCResult>(json.dump()), IPCDecodingError);
}

TEST(IPCResultTest, ByteCountMeasuresTheCompactResult) {
    IPCResult result;
    result.notice = "中";  // three UTF-8 bytes
    // Bytes are counted, not characters: 11 before the character, 3 for it and 2 after it make 16.
    EXPECT_EQ(result.encodedByteCount(), static_cast<std::int64_t>(std::string(R"({"notice":"中"})").size()));
    result.notice = std::string("\xff");
    // A result that cannot be encoded measures 0 and does not throw.
    EXPECT_EQ(result.encodedByteCount(), 0);
}

}  // namespace
}  // namespace velloran
