#pragma once

#include <string_view>

namespace velloran {

// Whether `Value` is one of the named cases of its enumeration, at compile time. Tables with one row
// per case assert with it that the value after their last row names no case, so a case added without
// a row fails the build. The compiler spells a named case by its name in the function's signature and
// any other value as a cast, "(Type)N"; GCC and Clang agree on that.
template <auto Value>
consteval bool isEnumCase() {
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr std::string_view marker = "Value = ";
    constexpr auto at = signature.find(marker);
    static_assert(at != std::string_view::npos, "the compiler spells template arguments differently");
    return signature[at + marker.size()] != '(';
}

}  // namespace velloran
