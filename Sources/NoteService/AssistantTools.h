#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LLMKit/ChatRecords.h"

// The two note tools the assistant offers an OpenAI-style model, and how their arguments are read.
namespace velloran::AssistantTools {

inline constexpr std::string_view searchName = "search_notes";
inline constexpr std::string_view readName = "read_note";

// The search tool, then the read tool.
const std::vector<ToolSpec>& specs();

struct SearchArguments {
    std::string query;  // trimmed; empty when missing or not a string
    int64_t limit = 8;  // within 1...10; 8 when missing or not a number

    bool operator==(const SearchArguments&) const = default;
};

// Arguments that are not a JSON object count as an empty object: a model is not told about them.
SearchArguments searchArguments(std::string_view arguments);
// The "uuid" member when it is a string.
std::optional<std::string> readArguments(std::string_view arguments);

}  // namespace velloran::AssistantTools
