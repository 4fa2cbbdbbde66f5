#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>

namespace velloran {

// A number of UTF-16 code units: an offset into a text, or the length of a span of it. UTF-8 strings
// count in bytes; the two never mix by accident, as a plain integer becomes one only when made so by
// name, and one is read back only through value().
// Signed, as the accessibility interface reports ranges: a reader checks before it trusts one.
class UTF16Offset {
public:
    constexpr UTF16Offset() = default;
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    constexpr explicit UTF16Offset(Integer units) : units_(static_cast<int64_t>(units)) {}

    constexpr int64_t value() const { return units_; }
    // As an index into units it lies in: never negative there.
    constexpr size_t index() const { return static_cast<size_t>(units_); }

    constexpr auto operator<=>(const UTF16Offset&) const = default;

    constexpr UTF16Offset operator+(UTF16Offset other) const { return UTF16Offset(units_ + other.units_); }
    constexpr UTF16Offset operator-(UTF16Offset other) const { return UTF16Offset(units_ - other.units_); }
    constexpr UTF16Offset& operator+=(UTF16Offset other) { return *this = *this + other; }
    constexpr UTF16Offset& operator-=(UTF16Offset other) { return *this = *this - other; }
    constexpr UTF16Offset& operator++() { return *this += UTF16Offset(1); }
    constexpr UTF16Offset& operator--() { return *this -= UTF16Offset(1); }

private:
    int64_t units_ = 0;
};

// 3_u16: three UTF-16 code units, for offsets written out in code.
constexpr UTF16Offset operator""_u16(unsigned long long units) { return UTF16Offset(units); }

}  // namespace velloran
