/*
 * Describes two tools to a model as JSON schemas and reads the arguments it sends back. Both
 * readers parse through object(), so malformed text behaves like missing members, and a member
 * counts only when it has the expected JSON type.
 */
#include "NoteService/AssistantTools.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Platform/Unicode.h"

namespace velloran::AssistantTools {

namespace {

constexpr int64_t defaultLimit = 8;
constexpr int64_t largestLimit = 10;

nlohmann::json object(std::string_view arguments) {
    // With exceptions off, text that does not parse gives a discarded value; that is no object, so
    // it becomes {} as an array would.
    auto parsed = nlohmann::json::parse(arguments, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

const std::vector<ToolSpec>& specs() {
    static const std::vector<ToolSpec> tools = {
        {std::string(searchName), "在用户的 Apple 备忘录里按关键词搜索笔记，返回标题、文件夹、修改时间和片段。",
         R"({"type":"object","properties":{"query":{"type":"string","description":"关键词"},"limit":{"type":"integer","description":"最多返回几条，默认 8"}},"required":["query"]})"},
        {std::string(readName), "读取一条备忘录的全文（Markdown）。uuid 来自 search_notes 的结果。",
         R"({"type":"object","properties":{"uuid":{"type":"string"}},"required":["uuid"]})"},
    };
    return tools;
}

SearchArguments searchArguments(std::string_view arguments) {
    auto json = object(arguments);
    SearchArguments out;
    if (auto query = json.find("query"); query != json.end() && query->is_string())
        out.query = Unicode::trimSpaceAndLines(query->get<std::string>());
    double limit = defaultLimit;
    if (auto given = json.find("limit"); given != json.end() && given->is_number())
        limit = std::trunc(given->get<double>());
    // Clamped while still a double, because casting a number too large for int64_t is undefined:
    // 3.9 gives 3, 0 gives 1 and 1e30 gives 10.
    out.limit = static_cast<int64_t>(std::clamp(limit, 1.0, static_cast<double>(largestLimit)));
    return out;
}

std::optional<std::string> readArguments(std::string_view arguments) {
    auto json = object(arguments);
    if (auto uuid = json.find("uuid"); uuid != json.end() && uuid->is_string()) return uuid->get<std::string>();
    return std::nullopt;
}

}  // namespace velloran::AssistantTools
