/*
 * Reads loosely shaped JSON replies without throwing on absent or mistyped fields. The lookups
 * accept a null parent and return null themselves, so they can be chained and checked once at the
 * end. Returned pointers refer into the parsed document and last only as long as it does.
 */
#include "LLMKit/LLMJSON.h"

#include <cmath>
#include <limits>

namespace velloran::LLMJSON {

json parseContainer(std::string_view text) {
    json value = json::parse(text);
    // A bare value such as 42 or "ok" is valid JSON but is refused here; malformed text already
    // threw in parse.
    if (!value.is_object() && !value.is_array()) throw NotAContainer();
    return value;
}

const json* member(const json* parent, std::string_view key) {
    if (!parent || !parent->is_object()) return nullptr;
    auto found = parent->find(key);
    return found == parent->end() ? nullptr : &*found;
}

const json* object(const json* parent, std::string_view key) {
    const json* value = member(parent, key);
    return value && value->is_object() ? value : nullptr;
}

// All or nothing: one element that is not an object rejects the whole array, while an empty array
// passes.
const json* objectArray(const json* parent, std::string_view key) {
    const json* value = member(parent, key);
    if (!value || !value->is_array()) return nullptr;
    for (const auto& element : *value) {
        if (!element.is_object()) return nullptr;
    }
    return value;
}

const std::string* string(const json* parent, std::string_view key) {
    const json* value = member(parent, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<int64_t> integer(const json* value) {
    if (!value) return std::nullopt;
    // The library's is_number_integer is also true for unsigned values, which need the range check
    // below before they fit.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
    if (value->is_number_unsigned()) {
        auto number = value->get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    if (value->is_number_float()) {
        // Drops the fraction toward zero, so 12.9 gives 12 and -0.5 gives 0.
        double number = std::trunc(value->get<double>());
        // 2^63 is exactly representable; every double below it (and at or above -2^63) fits.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<int64_t>(number);
    }
    return std::nullopt;
}

}  // namespace velloran::LLMJSON
