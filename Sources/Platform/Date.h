#pragma once

#include <compare>
#include <optional>
#include <string>

namespace velloran {

// A point in time: seconds since 2001-01-01 00:00:00 UTC, the reference date of the Notes database.
struct Date {
    double secondsSinceReferenceDate = 0;

    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double unixOffset = 978307200.0;

    static Date now();
    static Date fromUnix(double unixSeconds) { return Date{unixSeconds - unixOffset}; }
    double unixTime() const { return secondsSinceReferenceDate + unixOffset; }

    // ISO 8601 in UTC, "2024-05-01T08:30:00Z"; with fractional seconds when asked.
    std::string iso8601(bool fractionalSeconds = false) const;
    // ISO 8601 in the local time zone with its offset, "2024-05-01T16:30:00+08:00" ("Z" at offset 0).
    std::string localISO8601() const;
    // Accepts "YYYY-MM-DDTHH:MM:SS" with optional fraction and "Z" or a "+hh:mm" offset.
    static std::optional<Date> parseISO8601(std::string_view text);

    struct Fields {
        int year, month, day, hour, minute, second, weekday;  // weekday: 0 = Sunday
    };
    // Calendar fields in the local time zone.
    Fields localFields() const;

    Date adding(double seconds) const { return Date{secondsSinceReferenceDate + seconds}; }
    double timeIntervalSince(Date other) const { return secondsSinceReferenceDate - other.secondsSinceReferenceDate; }

    auto operator<=>(const Date&) const = default;
    bool operator==(const Date&) const = default;
};

}  // namespace velloran
