/*
 * Drives the JSON-RPC codec as text, in both directions. Request lines go to IPCCodec::respond
 * with statusHandler, whose outcome depends on the method, and the whole answer is compared as
 * exact text, so member order counts as well as values. The client side is checked by itself:
 * requestLine must give one line per request, and decodeResult must tell a result, a reported
 * failure and an unreadable answer apart.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "IPC/IPCCodec.h"

namespace velloran {
namespace {

using IPCJSON::JSON;

// The id member is left out here, not null, because none could be read. What tells failures apart
// is the text code inside data: the number is -32000 in every error answer expected from respond.
const std::string notJSON =
    R"({"error":{"code":-32000,"data":{"code":"INVALID_ARGUMENT","message":"请求不是合法的 JSON。"},"message":"请求不是合法的 JSON。"},"jsonrpc":"2.0"})";

// The refusal of a request that is JSON but not one of ours: it names what is wrong, and carries the
// request's id when that much could be read.
std::string refused(const std::string& message, std::optional<std::string> id = std::nullopt) {
    // The message is pasted in unescaped, so it must hold no quote or backslash. The id is raw
    // JSON text: 1 gives a number, while a string must bring its own quotes, as the "q" case does.
    return R"({"error":{"code":-32000,"data":{"code":"INVALID_ARGUMENT","message":")" + message +
           R"("},"message":")" + message + R"("},)" + (id ? R"("id":)" + *id + "," : "") + R"("jsonrpc":"2.0"})";
}

IPCResult statusHandler(IPCMethod method, const IPCParams& params) {
    if (method == IPCMethod::get) throw IPCFailure("NOT_FOUND", "找不到笔记。");
    if (method == IPCMethod::open)
        throw std::filesystem::filesystem_error("gone", std::make_error_code(std::errc::no_such_file_or_directory));
    if (method == IPCMethod::current) {
        IPCResult bad;
        bad.notice = std::string("\xc3");  // not UTF-8: cannot be encoded
        return bad;
    }
    IPCResult result;
    // True only for params equal to the defaults. Missing params, null params and a lone unknown
    // member therefore give true, while a limit of 5 gives false, which shows that decoded params
    // reach the handler.
    result.ok = params == IPCParams{};
    return result;
}

TEST(IPCCodecTest, RespondsToRequestLines) {
    struct Case {
        std::string request;
        std::string response;
    };
    // Two rules are easy to miss: jsonrpc must be a string but its value is not compared, so 1.0
    // is served; and a null id is valid and echoed, while an absent one is refused.
    std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":7,"method":"app.status"})", R"({"id":7,"jsonrpc":"2.0","result":{"ok":true}})"},
        {R"({"jsonrpc":"2.0","id":"a-b","method":"app.status","params":null})",
         R"({"id":"a-b","jsonrpc":"2.0","result":{"ok":true}})"},
        {R"({"jsonrpc":"1.0","id":null,"method":"app.status","params":{"bogus":1}})",
         R"({"id":null,"jsonrpc":"2.0","result":{"ok":true}})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"app.status","params":{"limit":5}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"ok":false}})"},
        {R"({"jsonrpc":"2.0","method":"app.status"})", refused("请求缺少 id。")},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"app.status"})", refused("请求的 id 只能是字符串、整数或 null。")},
        {R"({"jsonrpc":"2.0","id":true,"method":"app.status"})", refused("请求的 id 只能是字符串、整数或 null。")},
        {R"({"id":1,"method":"app.status"})", refused("请求缺少文字（字符串）成员 jsonrpc。", "1")},
        {R"({"jsonrpc":"2.0","id":"q","method":7})", refused("请求缺少文字（字符串）成员 method。", R"("q")")},
        {R"({"jsonrpc":"2.0","id":1,"method":"app.status","params":{"limit":"20"}})",
         refused("请求参数 limit 不对：要一个整数。", "1")},
        {R"({"jsonrpc":"2.0","id":2,"method":"notes.search","params":{"since":"2026-09-01"}})",
         refused("请求参数 since 不对：要一个 ISO 8601 日期时间，例如 2026-09-01T08:00:00Z。", "2")},
        {R"({"jsonrpc":"2.0","id":3,"method":"skills.run","params":{"vars":{"a":1}}})",
         refused("请求参数 vars 不对：要一个值都是文字的对象。", "3")},
        {R"({"jsonrpc":"2.0","id":4,"method":"notes.getMany","params":{"ids":"U1"}})",
         refused("请求参数 ids 不对：要文字（字符串）的数组。", "4")},
        {R"({"jsonrpc":"2.0","id":5,"method":"notes.get","params":["U1"]})", refused("请求的 params 要是一个 JSON 对象。", "5")},
        {R"([{"jsonrpc":"2.0","id":1,"method":"app.status"}])", refused("请求要是一个 JSON 对象（不收数组或其他值）。")},
        {"   ", notJSON},
        {"{oops", notJSON},
        {R"({"jsonrpc":"2.0","id":3,"method":"App.Status"})",
         R"({"error":{"code":-32000,"data":{"code":"INVALID_ARGUMENT","message":"不认识的方法。"},"message":"不认识的方法。"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":4,"method":"notes.get"})",
         R"({"error":{"code":-32000,"data":{"code":"NOT_FOUND","message":"找不到笔记。"},"message":"找不到笔记。"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":5,"method":"notes.open"})",
         R"({"error":{"code":-32000,"data":{"code":"READ_FAILED","message":"读取失败。"},"message":"读取失败。"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"notes.current"})",
         R"({"error":{"code":-32000,"data":{"code":"READ_FAILED","message":"结果无法编码。"},"message":"结果无法编码。"},"id":6,"jsonrpc":"2.0"})"},
    };
    for (const auto& [request, response] : cases)
        EXPECT_EQ(IPCCodec::respond(request, statusHandler), response) << request;
}

TEST(IPCCodecTest, UnencodableFailureGivesEmptyAnswer) {
    // The byte 0xff cannot occur in UTF-8, so this message cannot be written as JSON. The caller
    // gets an empty string, not an exception.
    EXPECT_EQ(IPCCodec::failureData(std::nullopt, IPCFailure("X", "\xff")), "");
}

TEST(IPCCodecTest, RequestLinesCarryFreshIdsAndOneNewline) {
    IPCParams params;
    params.markdown = "line one\nline two";
    std::string first = IPCCodec::requestLine(IPCMethod::append, params);
    std::string second = IPCCodec::requestLine(IPCMethod::status, {});
    for (const std::string& line : {first, second}) {
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The first newline found is the last byte, so the one inside the markdown must have been
        // escaped. A raw one would split the request in two for a reader that frames by lines.
        EXPECT_EQ(line.find('\n'), line.size() - 1);
    }
    JSON a = JSON::parse(first), b = JSON::parse(second);
    EXPECT_EQ(a["id"].get<std::string>().size(), 36u);
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(a["method"], "notes.append");
    EXPECT_EQ(a["jsonrpc"], "2.0");
    EXPECT_EQ(b["params"], JSON::object());
}

TEST(IPCCodecTest, DecodesResultsAndFailures) {
    EXPECT_EQ(IPCCodec::decodeResult(R"({"id":"x","jsonrpc":"2.0","result":{"ok":true}})").ok, true);
    // An answer with neither result nor error decodes to an empty result and does not throw.
    EXPECT_EQ(IPCCodec::decodeResult(R"({"jsonrpc":"2.0"})"), IPCResult{});

    auto failureOf = [](std::string_view line) {
        try {
            IPCCodec::decodeResult(line);
        } catch (const IPCFailure& failure) {
            return failure;
        }
        // Reached when nothing was thrown: the default failure then differs from the expected one
        // and the comparison fails.
        return IPCFailure{};
    };
    // The code and message inside data win over the outer ones, 1 and "m".
    EXPECT_EQ(failureOf(R"({"jsonrpc":"2.0","error":{"code":1,"message":"m","data":{"code":"LOCKED","message":"锁"}}})"),
              IPCFailure("LOCKED", "锁"));
    EXPECT_EQ(failureOf(R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"bad"}})"),
              IPCFailure("READ_FAILED", "Quorvel 返回了无法识别的错误。"));
    EXPECT_THROW(IPCCodec::decodeResult("not json"), IPCDecodingError);
    EXPECT_THROW(IPCCodec::decodeResult(R"({"jsonrpc":"2.0","result":{"ok":"yes"}})"), IPCDecodingError);
}

}  // namespace
}  // namespace velloran
