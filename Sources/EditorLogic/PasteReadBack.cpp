/*
 * Provides the checks made on a note body around a paste: how long to wait, which part of the body
 * is new, whether only trailing spaces were lost, and whether a paragraph already has the wanted
 * style. The functions share no state. Lengths are UTF-16 units, and note text is compared by
 * canonical equivalence, so composed and decomposed forms of a character are equal.
 */
#include "EditorLogic/PasteReadBack.h"

#include <algorithm>
#include <array>

#include "EditorLogic/ParagraphStyleName.h"
#include "Platform/Unicode.h"

namespace velloran::PasteReadBack {

namespace {

// Beyond this the deadline no longer grows: a long paste has shown within five seconds or not at all.
constexpr double longestWaitSeconds = 5;

int64_t units(std::string_view text) { return static_cast<int64_t>(Unicode::utf16Length(text)); }

std::string slice(std::string_view text, int64_t offset, int64_t length) {
    return Unicode::utf16Slice(text, static_cast<size_t>(offset), static_cast<size_t>(length));
}

// The paragraph style names that say a paragraph already has what the command gives it.
struct StyleNames {
    std::string_view command;
    // Rows with fewer than four names are padded with empty views, which alreadyApplied() has to
    // skip.
    std::array<std::string_view, 4> names;
};
constexpr std::array<StyleNames, 5> styleNames{{
    {"title", {"标题", "Title"}},
    {"heading", {"小标题", "Heading"}},
    {"subheading", {"副标题", "Subheading"}},
    {"mono", ParagraphStyleName::monospaced},
    {"body", {"正文", "Body"}},
}};

}  // namespace

// One second plus one for every 1000 units: 500 units give 1.5 seconds, and from 4000 on the cap
// applies.
std::chrono::duration<double> deadline(int64_t insertedLength) {
    return std::chrono::duration<double>(std::min(static_cast<double>(insertedLength) / 1000 + 1, longestWaitSeconds));
}

// Cuts spaces at the end only; a text of nothing but spaces becomes empty.
std::string trimSpaces(std::string_view text) {
    auto end = text.find_last_not_of(' ');
    return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

int64_t count(std::string_view text, std::string_view character) {
    auto characters = Unicode::graphemes(text);
    return std::count_if(characters.begin(), characters.end(),
                         [&](const std::string& each) { return Unicode::canonicallyEqual(each, character); });
}

std::string nonBlank(std::string_view text) {
    std::string out;
    for (const auto& character : Unicode::graphemes(text)) {
        // The first code point decides for the whole grapheme.
        if (Unicode::isWhiteSpace(Unicode::decodeCodePoint(character, 0).first)) continue;
        out += character;
    }
    return out;
}

std::optional<std::string> arrivedPart(std::string_view body, const Surroundings& around) {
    int64_t length = units(body);
    int64_t before = units(around.before);
    int64_t after = units(around.after);
    // Keeps the two surroundings from overlapping: with "ab" before and "bc" after, a body "abc"
    // has 3 units, fewer than 4, and is refused.
    if (length < before + after) return std::nullopt;
    if (!Unicode::canonicallyEqual(slice(body, 0, before), around.before)) return std::nullopt;
    if (!Unicode::canonicallyEqual(slice(body, length - after, after), around.after)) return std::nullopt;
    // An empty result means that the surroundings are intact but nothing arrived, which differs
    // from none.
    return slice(body, before, length - before - after);
}

// Answers only when trailing spaces are the sole difference: "a  " arriving as "a" gives 2.
std::optional<int64_t> missingSpaces(std::string_view inserted, std::string_view arrived) {
    if (!inserted.ends_with(' ')) return std::nullopt;
    if (!Unicode::canonicallyEqual(trimSpaces(inserted), trimSpaces(arrived))) return std::nullopt;
    int64_t missing = units(inserted) - units(arrived);
    if (missing <= 0) return std::nullopt;
    return missing;
}

std::string labDetail(std::string_view inserted, std::string_view arrived) {
    auto pair = [&](std::string_view character) {
        return std::to_string(count(inserted, character)) + "/" + std::to_string(count(arrived, character));
    };
    bool sameNonBlank = Unicode::canonicallyEqual(nonBlank(inserted), nonBlank(arrived));
    return "（插入长度 " + std::to_string(units(inserted)) + "/" + std::to_string(units(arrived)) + "，空格 " + pair(" ") +
           "，Tab " + pair("\t") + "，换行 " + pair("\n") + "，非空白一致=" + (sameNonBlank ? "true" : "false") + "）";
}

bool alreadyApplied(std::string_view command, const std::optional<std::string>& styleName, int64_t blockQuoteLevel) {
    if (command == "quote") return blockQuoteLevel > 0;
    // A missing style name becomes an empty view, which matches nothing because empty names are
    // skipped below.
    std::string_view name = styleName ? std::string_view(*styleName) : std::string_view();
    for (const auto& row : styleNames) {
        if (row.command != command) continue;
        return std::any_of(row.names.begin(), row.names.end(),
                           [&](std::string_view each) { return !each.empty() && Unicode::canonicallyEqual(each, name); });
    }
    // Commands without a row, such as "checklist" and "dash", are reported as not applied.
    return false;
}

bool selectsWholeRange(std::string_view command) { return command == "quote" || command == "mono"; }

}  // namespace velloran::PasteReadBack
