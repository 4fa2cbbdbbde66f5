/*
 * Typed reads of a protocol value: a value of another kind gives none instead of being converted.
 */
#include "Platform/Desktop/SessionValue.h"

#include <cmath>

namespace velloran {

bool SessionAttributedRun::operator==(const SessionAttributedRun& other) const {
    return range == other.range && attributes == other.attributes;
}

std::optional<double> SessionValue::number() const {
    if (const auto* value = as<double>()) return *value;
    return std::nullopt;
}

// Numbers are stored as doubles, so 3.0 gives 3 while 3.5, infinity and NaN give none; NaN fails
// because it differs from itself.
std::optional<int64_t> SessionValue::integer() const {
    auto value = number();
    // 2^63 is exactly representable; everything below it converts without overflow.
    if (!value || std::trunc(*value) != *value || *value < -0x1p63 || *value >= 0x1p63) return std::nullopt;
    return static_cast<int64_t>(*value);
}

std::optional<bool> SessionValue::boolean() const {
    if (const auto* value = as<bool>()) return *value;
    return std::nullopt;
}

// The pointer refers into the dictionary and lasts only as long as that entry.
const SessionValue* member(const SessionDict& dict, std::string_view key) {
    auto found = dict.find(key);
    return found == dict.end() ? nullptr : &found->second;
}

}  // namespace velloran
