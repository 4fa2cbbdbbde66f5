/*
 * Converts dates to and from ISO 8601 text and splits them into local calendar fields. Every
 * conversion out of a date goes through calendarTime() first, so the C library gets seconds it can
 * represent. Parsing walks the text with one position that the small helpers advance, checks the
 * ranges, and lets timegm do the calendar arithmetic. Output in UTC needs no time zone data, while
 * the local forms load the zone anew at each call.
 */
#include "Platform/Date.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fmt/format.h>

namespace velloran {

Date Date::now() {
    using namespace std::chrono;
    auto micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnix(static_cast<double>(micros) / 1e6);
}

namespace {

// Unix seconds within the years 1 to 9999, where the calendar conversions hold; a stored date can be
// any number, and casting one beyond time_t is undefined. NaN reads as the reference date.
double calendarTime(double unix) {
    if (std::isnan(unix)) return Date::unixOffset;
    return std::clamp(unix, -62135596800.0, 253402300799.0);
}

}  // namespace

std::string Date::iso8601(bool fractionalSeconds) const {
    double unix = calendarTime(unixTime());
    // Floor rather than truncation, so that times before 1970 keep a positive fraction: -0.25
    // becomes second -1 and .750, written 23:59:59.750.
    double whole = std::floor(unix);
    auto seconds = static_cast<std::time_t>(whole);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    if (fractionalSeconds) {
        auto millis = static_cast<int>(std::lround((unix - whole) * 1000.0));
        // A fraction of 0.9996 rounds to 1000, which would print four digits; it is held at 999
        // instead of carrying into the seconds.
        if (millis > 999) millis = 999;
        out += fmt::format(".{:03}", millis);
    }
    return out + "Z";
}

std::string Date::localISO8601() const {
    auto seconds = static_cast<std::time_t>(std::floor(calendarTime(unixTime())));
    std::tm local{};
    // localtime_r is not required to read the time zone setting itself.
    tzset();
    localtime_r(&seconds, &local);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    long offset = local.tm_gmtoff;
    if (offset == 0) return out + "Z";
    // The sign is written apart, so the division works on the absolute value: -12600 seconds are
    // 210 minutes, giving "-03:30".
    long minutes = std::labs(offset) / 60;
    return out + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

namespace {

// Takes exactly `digits` digits. The position moves only on success, but `value` may have changed
// on failure.
bool readNumber(std::string_view text, size_t& pos, size_t digits, int& value) {
    if (pos + digits > text.size()) return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += digits;
    return true;
}

// The month must be 1 to 12, as it indexes the table; the parser tests that first. By the leap
// rule 2000 has a 29 February and 1900 has none.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

bool expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<Date> Date::parseISO8601(std::string_view text) {
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!readNumber(text, pos, 4, year) || !expect(text, pos, '-') || !readNumber(text, pos, 2, month) ||
        !expect(text, pos, '-') || !readNumber(text, pos, 2, day) || !expect(text, pos, 'T') ||
        !readNumber(text, pos, 2, hour) || !expect(text, pos, ':') || !readNumber(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !readNumber(text, pos, 2, second))
        return std::nullopt;
    // A day the month does not have is refused rather than rolled into the next month.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    double fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        double scale = 0.1;
        size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point with no digit after it is refused.
        if (pos == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        int sign = text[pos] == '+' ? 1 : -1;
        ++pos;
        int oh, om;
        if (!readNumber(text, pos, 2, oh)) return std::nullopt;
        // The colon is optional, so "+05:30" and "+0530" read alike.
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!readNumber(text, pos, 2, om)) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    // Anything after the zone fails the whole text.
    if (pos != text.size()) return std::nullopt;
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    // A leap second, 60, passes the check above and timegm carries it into the next minute.
    fields.tm_sec = second;
    // timegm takes the fields as UTC whatever the local zone. The offset is then subtracted: 12:00
    // at +02:00 is 7200 seconds earlier, 10:00 UTC.
    auto unix = static_cast<double>(timegm(&fields));
    return fromUnix(unix - offsetSeconds + fraction);
}

Date::Fields Date::localFields() const {
    auto seconds = static_cast<std::time_t>(std::floor(calendarTime(unixTime())));
    std::tm local{};
    tzset();  // a change of the time zone shows at the next call
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0, hence the additions; the weekday is passed on
    // as it is, with Sunday as 0.
    return Fields{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min,         local.tm_sec,     local.tm_wday};
}

}  // namespace velloran
