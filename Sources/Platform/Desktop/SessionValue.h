#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Text/UTF16Range.h"

namespace velloran {

// Screen geometry in points, with the vertical axis running down from the top of the first screen, as
// the accessibility interface reports it.
struct SessionPoint {
    double x = 0;
    double y = 0;
    bool operator==(const SessionPoint&) const = default;
};

struct SessionSize {
    double width = 0;
    double height = 0;
    bool operator==(const SessionSize&) const = default;
};

struct SessionRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const SessionRect&) const = default;
};

// An accessibility element: the process it belongs to and the session's number for it. Two values
// name the same element exactly when they are equal. The system-wide element and each process's
// application element have fixed numbers, so they are made without asking the session.
struct AXElement {
    int32_t pid = 0;
    int64_t id = 0;

    static constexpr int64_t systemWideID = 0;
    static constexpr int64_t applicationID = 1;
    static AXElement systemWide() { return {0, systemWideID}; }
    static AXElement application(int32_t pid) { return {pid, applicationID}; }
    bool isApplication() const { return id == applicationID; }

    bool operator==(const AXElement&) const = default;
    auto operator<=>(const AXElement&) const = default;
};

class SessionValue;
using SessionArray = std::vector<SessionValue>;
using SessionDict = std::map<std::string, SessionValue, std::less<>>;

// A run of attributes over a range of an attributed text, relative to that text.
struct SessionAttributedRun {
    UTF16Range range;
    SessionDict attributes;
    bool operator==(const SessionAttributedRun&) const;
};

// Text with runs of attributes ("AXFont", "AXUnderline", ...), as an attributed string answers.
struct SessionAttributedText {
    std::string text;
    std::vector<SessionAttributedRun> runs;
    bool operator==(const SessionAttributedText&) const = default;
};

struct SessionData {
    std::vector<uint8_t> bytes;
    bool operator==(const SessionData&) const = default;
};

// One value of the desktop session's protocol: what an attribute, a parameter, a pasteboard or an
// event carries. None is the answer of a call that only acts.
class SessionValue {
public:
    using Storage = std::variant<std::monostate, std::string, double, bool, UTF16Range, SessionRect, SessionPoint,
                                 SessionSize, AXElement, SessionArray, SessionDict, SessionAttributedText, SessionData>;

    SessionValue() = default;
    SessionValue(std::string text) : storage_(std::move(text)) {}
    SessionValue(const char* text) : storage_(std::string(text)) {}
    SessionValue(double number) : storage_(number) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    SessionValue(Integer number) : storage_(static_cast<double>(number)) {}
    SessionValue(bool flag) : storage_(flag) {}
    SessionValue(UTF16Range range) : storage_(range) {}
    SessionValue(SessionRect rect) : storage_(rect) {}
    SessionValue(SessionPoint point) : storage_(point) {}
    SessionValue(SessionSize size) : storage_(size) {}
    SessionValue(AXElement element) : storage_(element) {}
    SessionValue(SessionArray array) : storage_(std::move(array)) {}
    SessionValue(SessionDict dict) : storage_(std::move(dict)) {}
    SessionValue(SessionAttributedText text) : storage_(std::move(text)) {}
    SessionValue(SessionData data) : storage_(std::move(data)) {}

    const Storage& storage() const { return storage_; }

    // The value as one kind; none (a null pointer) when it is of another kind.
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&storage_);
    }
    const std::string* text() const { return as<std::string>(); }
    std::optional<double> number() const;
    // A number whose value is a whole number in the 64-bit range.
    std::optional<int64_t> integer() const;
    std::optional<bool> boolean() const;

    bool operator==(const SessionValue&) const = default;

private:
    Storage storage_;
};

// The member of a dictionary; none (a null pointer) when it has none of that name.
const SessionValue* member(const SessionDict& dict, std::string_view key);

}  // namespace velloran
