/*
 * Turns JSON values into text and back, and converts the two scalar forms, dates and integers,
 * that need more than a type test. The parser's own errors are rethrown as IPCDecodingError.
 */
#include "IPC/IPCJSON.h"

#include <cmath>
#include <limits>

namespace velloran::IPCJSON {

std::string encode(const JSON& value) { return value.dump(); }

std::string encodePretty(const JSON& value) { return value.dump(2); }

JSON parse(std::string_view bytes) {
    auto limitDepth = [](int depth, JSON::parse_event_t event, JSON&) {
        bool opens = event == JSON::parse_event_t::object_start || event == JSON::parse_event_t::array_start;
        // The outermost array or object opens at depth 0, so 512 levels pass (depths 0 to 511) and
        // the 513th throws.
        if (opens && depth >= maxDepth)
            throw IPCDecodingError("nested deeper than " + std::to_string(maxDepth) + " levels");
        return true;
    };
    try {
        return JSON::parse(bytes.begin(), bytes.end(), limitDepth);
    } catch (const JSON::exception& error) {
        throw IPCDecodingError(error.what());
    }
}

std::string dateString(Date date) { return date.iso8601(true); }

Date date(const JSON& value) {
    if (!value.is_string()) throw IPCDecodingError("date is not a string");
    auto parsed = Date::parseISO8601(value.get_ref<const std::string&>());
    if (!parsed) throw IPCDecodingError("date");
    return *parsed;
}

std::int64_t integer(const JSON& value) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // The library also counts unsigned values as integers, and parses 20 as unsigned and -5 as
    // signed, hence the second test.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(unsignedValue);
    }
    // A whole number written with a fraction part ("20.0") is still that number.
    if (value.is_number_float()) {
        // The range is -2^63 up to but not including 2^63, which no int64 can hold; 20.5 fails the
        // trunc test.
        double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2233720368547758e18 &&
            number < 9.2233720368547758e18)
            return static_cast<std::int64_t>(number);
    }
    throw IPCDecodingError("integer");
}

}  // namespace velloran::IPCJSON
