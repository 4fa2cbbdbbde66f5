/*
 * Finds placeholders written as a name in double braces, fills them from a map, and builds that
 * map from a date, a clipboard text and a time zone. placeholders() returns ranges in ascending
 * order without overlap, which lets fill() copy the text in a single forward pass. expand() is
 * fill() with the caret marker dropped and its first offset kept.
 */
#include "EditorLogic/TemplateVariables.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

#include "Platform/Unicode.h"

namespace velloran::TemplateVariables {

namespace {

constexpr std::string_view defaultDateFormat = "yyyy-MM-dd";

// Every byte of a multi-byte UTF-8 character fails these ASCII ranges, so such a character ends a
// name.
bool isNameByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

// Absent when the pattern does not compile.
std::optional<std::string> formatted(std::string_view pattern, UDate when, const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(pattern), icu::Locale("zh", "CN"), status);
    if (U_FAILURE(status)) return std::nullopt;
    formatter.setTimeZone(zone);
    icu::UnicodeString text;
    formatter.format(when, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::vector<Placeholder> placeholders(std::string_view text) {
    // The names are ASCII, so scanning the UTF-8 bytes finds exactly what a search of the characters
    // would; no name character is a brace, so the longest name is the only candidate at each start.
    std::vector<Placeholder> found;
    size_t i = 0;
    // Written as i + 1 < size because size - 1 would wrap around on an empty text.
    while (i + 1 < text.size()) {
        if (text[i] == '{' && text[i + 1] == '{') {
            size_t end = i + 2;
            while (end < text.size() && isNameByte(text[end])) ++end;
            // At least one name byte is required, so "{{}}" stays plain text.
            if (end > i + 2 && end + 1 < text.size() && text[end] == '}' && text[end + 1] == '}') {
                // The name is a view into the searched text and is valid only as long as that text
                // is.
                found.push_back({i, end + 2, text.substr(i + 2, end - i - 2)});
                i = end + 2;
                continue;
            }
        }
        // A failed start moves on by one byte only: in "{{{date}}" the try at 0 fails on the third
        // brace, and the one at 1 finds the range [1, 9).
        ++i;
    }
    return found;
}

std::string fill(std::string_view text, const TemplateValues& values, bool keepCursor,
                 const std::function<void(int64_t)>& cursor) {
    std::string out;
    size_t read = 0;
    for (const Placeholder& placeholder : placeholders(text)) {
        out.append(text.substr(read, placeholder.start - read));
        if (placeholder.name == cursorName) {
            // The offset is taken before the marker is added and measures the output, not the
            // template, so values filled in earlier count with their full length.
            if (cursor) cursor(static_cast<int64_t>(Unicode::utf16Length(out)));
            if (keepCursor) out += cursorMarker;
        } else if (auto value = values.find(placeholder.name); value != values.end()) {
            // Inserted values are not searched again: a clipboard text holding "{{date}}" appears
            // literally.
            out += value->second;
        } else {
            // An unknown name stays in the text with its braces.
            out.append(text.substr(placeholder.start, placeholder.end - placeholder.start));
        }
        read = placeholder.end;
    }
    out.append(text.substr(read));
    return out;
}

std::string localTimeZone() {
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

TemplateValues values(Date date, std::string_view dateFormat, std::string_view clipboard, std::string_view timeZone) {
    // ICU answers an unknown zone id with a GMT zone rather than null, so the pointer can be
    // dereferenced below.
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
    // UDate counts milliseconds.
    const UDate when = date.unixTime() * 1000.0;
    // A date format the formatter refuses falls back to the default rather than leaving the date out.
    std::optional<std::string> chosen = dateFormat.empty() ? std::nullopt : formatted(dateFormat, when, *zone);
    // Only "date" and "datetime" follow the chosen format; the time and weekday patterns are
    // fixed.
    std::string day = chosen ? *chosen : formatted(defaultDateFormat, when, *zone).value_or("");
    std::string time = formatted("HH:mm", when, *zone).value_or("");
    return {
        {"date", day},
        {"time", time},
        {"datetime", day + " " + time},
        {"weekday", formatted("EEEE", when, *zone).value_or("")},
        {"clipboard", std::string(clipboard)},
    };
}

ExpandedTemplate expand(std::string_view text, const TemplateValues& values) {
    ExpandedTemplate expanded;
    expanded.text = fill(text, values, false, [&](int64_t offset) {
        // With several caret markers the first one wins; the others are still removed from the
        // text.
        if (!expanded.cursorUTF16) expanded.cursorUTF16 = offset;
    });
    return expanded;
}

}  // namespace velloran::TemplateVariables
