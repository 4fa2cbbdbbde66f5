#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading and writing the untyped JSON of model requests and replies. A member "as" a type is the
// member when it has that JSON type, and missing (null) otherwise; a missing parent has no members,
// so lookups chain.
namespace velloran::LLMJSON {

using nlohmann::json;

// A document that parses but whose top level is neither an object nor an array.
struct NotAContainer : std::runtime_error {
    NotAContainer() : std::runtime_error("the JSON document is neither an object nor an array") {}
};

// Parses UTF-8 JSON text whose top level must be an object or an array; throws the parser's error
// (or NotAContainer) otherwise.
json parseContainer(std::string_view text);

// A member of any type; missing when `parent` is not an object or lacks it.
const json* member(const json* parent, std::string_view key);
const json* object(const json* parent, std::string_view key);
// An array whose elements are all objects; an array holding anything else counts as missing.
const json* objectArray(const json* parent, std::string_view key);
const std::string* string(const json* parent, std::string_view key);
// A JSON number as an integer, fractions cut toward zero; none for anything else, and for numbers
// outside the signed 64-bit range.
std::optional<int64_t> integer(const json* value);

}  // namespace velloran::LLMJSON
