#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace velloran {

// The accessibility interface's error numbers, as the platform defines them; the desktop session
// answers a call with one of these when it has no value for it.
enum class AXError : int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,  // also: the session did not answer in time, or is gone
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,  // the caller is not trusted for accessibility
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

// The error of that number; none for a number the platform does not define.
std::optional<AXError> parseAXError(int64_t number);

// A value, or the error that stands in its place. An error is never `success`.
template <typename T>
class AXResult {
public:
    AXResult(T value) : value_(std::move(value)) {}
    // Anything the value can be made from ("AXTextArea", a range, true for a session value).
    template <typename U>
        requires(std::constructible_from<T, U> && !std::same_as<std::remove_cvref_t<U>, T> &&
                 !std::same_as<std::remove_cvref_t<U>, AXError> && !std::same_as<std::remove_cvref_t<U>, AXResult>)
    AXResult(U&& value) : value_(T(std::forward<U>(value))) {}
    AXResult(AXError error) : error_(error == AXError::success ? AXError::failure : error) {}

    bool ok() const { return value_.has_value(); }
    // `success` when there is a value.
    AXError error() const { return error_; }
    // Only when ok().
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }

    bool operator==(const AXResult&) const = default;

private:
    AXError error_ = AXError::success;
    std::optional<T> value_;
};

}  // namespace velloran
