/*
 * Checks the plain-string side of templates: the values computed for a moment, a date format and a
 * time zone, and the replacement of {{name}} markers by such values. Expanding removes the caret
 * markers and returns the position of the first one, while filling hands the position of each
 * marker to a callback and can keep the markers in the text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "EditorLogic/TemplateVariables.h"

using namespace velloran;

namespace {

// 2025-02-28 20:30:00 UTC: already Saturday 1 March in Shanghai.
const Date evening = *Date::parseISO8601("2025-02-28T20:30:00Z");

}  // namespace

TEST(TemplateVariables, ValuesFollowTheFormatAndTimeZone) {
    struct Case {
        std::string format;
        std::string zone;
        TemplateValues expected;
    };
    // An empty format gives the same shape as yyyy-MM-dd. The format changes the date and the date
    // half of datetime, not the time or the weekday. From 20:30 UTC, Shanghai is eight hours
    // ahead, so 04:30 on the next day, and New York in February five behind, so 15:30 on the same
    // day.
    const std::vector<Case> cases = {
        {"", "Asia/Shanghai",
         {{"date", "2025-03-01"}, {"time", "04:30"}, {"datetime", "2025-03-01 04:30"}, {"weekday", "星期六"},
          {"clipboard", "剪贴 {{date}}"}}},
        {"", "UTC",
         {{"date", "2025-02-28"}, {"time", "20:30"}, {"datetime", "2025-02-28 20:30"}, {"weekday", "星期五"},
          {"clipboard", "剪贴 {{date}}"}}},
        {"yyyy年M月d日", "Asia/Shanghai",
         {{"date", "2025年3月1日"}, {"time", "04:30"}, {"datetime", "2025年3月1日 04:30"}, {"weekday", "星期六"},
          {"clipboard", "剪贴 {{date}}"}}},
        {"yyyy-MM-dd", "America/New_York",
         {{"date", "2025-02-28"}, {"time", "15:30"}, {"datetime", "2025-02-28 15:30"}, {"weekday", "星期五"},
          {"clipboard", "剪贴 {{date}}"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TemplateVariables::values(evening, c.format, "剪贴 {{date}}", c.zone), c.expected)
            << "format \"" << c.format << "\" in " << c.zone;
}

TEST(TemplateVariables, ExpandFillsValuesAndFindsTheFirstCaretMarker) {
    const TemplateValues values = {{"date", "2025-03-01"}, {"time", "09:00"}, {"loop", "{{time}}"}};
    struct Case {
        std::string text;
        std::string expected;
        std::optional<int64_t> cursor;
    };
    // Offsets are positions in the finished text: in x{{date}}{{cursor}} the x takes 1 and the
    // date 10, so the caret is at 11. Unknown, spaced or unclosed markers stay as typed.
    const std::vector<Case> cases = {
        {"日期：{{date}}", "日期：2025-03-01", std::nullopt},
        {"a{{cursor}}b", "ab", 1},
        {"{{cursor}}x{{cursor}}", "x", 0},
        {"x{{date}}{{cursor}}", "x2025-03-01", 11},
        {"😀{{cursor}}", "😀", 2},
        {"{{foo}} {{ date }} {date} {{}} {{date", "{{foo}} {{ date }} {date} {{}} {{date", std::nullopt},
        {"{{Date}}", "{{Date}}", std::nullopt},  // names are case-sensitive
        {"{{{date}}}", "{2025-03-01}", std::nullopt},
        {"{{loop}}", "{{time}}", std::nullopt},  // a value is never expanded again
        {"{{date}}{{time}}", "2025-03-0109:00", std::nullopt},
        {"{{a.b-c_1}}", "{{a.b-c_1}}", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto expanded = TemplateVariables::expand(c.text, values);
        EXPECT_EQ(expanded.text, c.expected) << c.text;
        EXPECT_EQ(expanded.cursorUTF16, c.cursor) << c.text;
    }
}

TEST(TemplateVariables, FillKeepsOrDropsTheMarkerAndReportsEachOne) {
    std::vector<int64_t> offsets;
    auto report = [&](int64_t offset) { offsets.push_back(offset); };
    EXPECT_EQ(TemplateVariables::fill("中{{cursor}}文{{x}}{{cursor}}", {{"x", "ab"}}, true, report),
              "中{{cursor}}文ab{{cursor}}");
    // With markers kept, 中 takes 1, the first marker 10, 文 1 and ab 2, so the second marker starts
    // at 14. With markers dropped it is 1 + 1 + 2 = 4.
    EXPECT_EQ(offsets, (std::vector<int64_t>{1, 14}));
    offsets.clear();
    EXPECT_EQ(TemplateVariables::fill("中{{cursor}}文{{x}}{{cursor}}", {{"x", "ab"}}, false, report), "中文ab");
    EXPECT_EQ(offsets, (std::vector<int64_t>{1, 4}));
}
