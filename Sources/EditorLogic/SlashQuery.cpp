#include "EditorLogic/SlashQuery.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace velloran {

namespace {

// Compiled once and shared: matchers made from a pattern may run on several threads at once.
const icu::RegexPattern* queryPattern() {
    static const std::unique_ptr<icu::RegexPattern> compiled = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> pattern(
            icu::RegexPattern::compile(icu::UnicodeString(u"(?:^|[ \\t])(/([^\\s/]*))$"), 0, status));
        if (U_FAILURE(status)) pattern.reset();
        return pattern;
    }();
    return compiled.get();
}

}  // namespace

std::optional<SlashQuery> SlashQuery::match(std::string_view line, int64_t caret) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
    if (caret < 1 || caret > text.length() || !queryPattern()) return std::nullopt;
    text.truncate(static_cast<int32_t>(caret));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(queryPattern()->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    int32_t start = matcher->start(1, status);
    int32_t end = matcher->end(1, status);
    icu::UnicodeString filter = matcher->group(2, status);
    // "$" also matches before a closing line terminator, and the query must reach the caret.
    if (U_FAILURE(status) || end != caret) return std::nullopt;
    SlashQuery query;
    query.range = {UTF16Offset(start), UTF16Offset(end - start)};
    filter.toUTF8String(query.filter);
    return query;
}

}  // namespace velloran
