/*
 * Checks Date's conversions between seconds since 2001-01-01 UTC, Unix time and ISO 8601 text.
 * Parsing is tested for what it accepts and what it refuses, formatting also for values no
 * calendar date can hold. Local time depends on the TZ variable, which ScopedEnv sets for the
 * enclosing scope.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Platform/Date.h"
#include "Tests/Support/ScopedEnv.h"

using velloran::Date;

TEST(Date, ConvertsBetweenReferenceAndUnixTime) {
    EXPECT_EQ(Date{0}.unixTime(), 978307200.0);
    EXPECT_EQ(Date::fromUnix(978307200.5).secondsSinceReferenceDate, 0.5);
}

TEST(Date, FormatsAndParsesISO8601) {
    Date date = Date::fromUnix(1714552200.25);  // 2024-05-01T08:30:00.250Z
    // The fraction is dropped unless asked for, and then written as three digits.
    EXPECT_EQ(date.iso8601(), "2024-05-01T08:30:00Z");
    EXPECT_EQ(date.iso8601(true), "2024-05-01T08:30:00.250Z");
    EXPECT_EQ(Date::parseISO8601("2024-05-01T08:30:00.250Z"), date);
    // The offset is taken off: 16:30 at +08:00 is 08:30 UTC.
    EXPECT_EQ(Date::parseISO8601("2024-05-01T16:30:00+08:00"), Date::fromUnix(1714552200));
}

TEST(Date, FormatsLocalTimeWithItsOffset) {
    Date date = Date::fromUnix(1714552200.75);
    {
        velloran::ScopedEnv zone("TZ", "Asia/Shanghai");
        EXPECT_EQ(date.localISO8601(), "2024-05-01T16:30:00+08:00");
    }
    {
        velloran::ScopedEnv zone("TZ", "America/St_Johns");
        // Summer time there is two and a half hours behind UTC, so 08:30 becomes 06:00; the offset
        // needs its minutes.
        EXPECT_EQ(date.localISO8601(), "2024-05-01T06:00:00-02:30");
    }
    velloran::ScopedEnv zone("TZ", "UTC");
    // A zero offset is written as Z, and .75 is cut off, not rounded up.
    EXPECT_EQ(date.localISO8601(), "2024-05-01T08:30:00Z");
}

TEST(Date, ReadsTheLastDayOfEachMonth) {
    // A failed parse falls back to Date{}, which prints as 2001-01-01 and so matches none of
    // these.
    for (const char* text : {"2024-02-29T00:00:00Z", "2000-02-29T00:00:00Z", "2026-04-30T00:00:00Z",
                             "2026-12-31T23:59:59Z"})
        EXPECT_EQ(Date::parseISO8601(text).value_or(Date{}).iso8601(), text) << text;
}

TEST(Date, RejectsMalformedISO8601) {
    // 2100 is no leap year, being divisible by 100 but not by 400; 2000 above is one.
    for (const char* text : {"", "2024-05-01", "2024-13-01T00:00:00Z", "2024-05-01T08:30:00", "2024-05-01T08:30:00Zx",
                             "2024-05-01 08:30:00Z", "2024-05-01T08:30:00.Z",
                             "2026-02-31T00:00:00Z", "2026-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
                             "2100-02-29T00:00:00Z", "2024-05-00T00:00:00Z"})
        EXPECT_FALSE(Date::parseISO8601(text)) << text;
}

TEST(Date, DatesBeyondTheCalendarStayWithinIt) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Values too large or too small stop at the last or first second of years 1 to 9999; NaN has
    // no side to go to and becomes the reference date.
    const std::pair<double, const char*> cases[] = {
        {1e300, "9999-12-31T23:59:59Z"},
        {infinity, "9999-12-31T23:59:59Z"},
        {-infinity, "0001-01-01T00:00:00Z"},
        {std::numeric_limits<double>::quiet_NaN(), "2001-01-01T00:00:00Z"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(Date{seconds}.iso8601(), text) << seconds;
        EXPECT_TRUE(Date::parseISO8601(text)) << text;
        int year = Date{seconds}.localFields().year;
        // The local offset can carry a date at either limit into the neighbouring year, hence 0
        // and 10000.
        EXPECT_TRUE(year >= 0 && year <= 10000) << year;
    }
}
