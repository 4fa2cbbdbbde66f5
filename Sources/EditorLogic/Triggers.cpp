#include "EditorLogic/Triggers.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace velloran::Triggers {

namespace {

struct BlockMarker {
    std::u16string_view text;
    std::string_view command;
};

// Each marker is the whole text from the start of the line to the caret; the first equal one wins.
constexpr std::array<BlockMarker, 12> blockMarkers{{
    {u"# ", "title"},
    {u"## ", "heading"},
    {u"### ", "subheading"},
    {u"- ", "bullet"},
    {u"* ", "bullet"},
    {u"1. ", "number"},
    {u"[] ", "checklist"},
    {u"[ ] ", "checklist"},
    {u"[x] ", "checked-checklist"},
    {u"> ", "quote"},
    {u"``` ", "mono"},
    {u"---\n", "divider"},
}};

// What a Chinese input method types for the same markers. The bare bracket pairs and the bare runs of
// three dots or accents fire as soon as their last character is typed, without a space.
constexpr std::array<BlockMarker, 12> fullWidthAliases{{
    {u"\u3010\u3011", "checklist"},
    {u"\u3010 \u3011", "checklist"},
    {u"\u3010\u3011 ", "checklist"},
    {u"\u3010 \u3011 ", "checklist"},
    {u"\uFF03 ", "title"},
    {u"\u300B ", "quote"},
    {u"\u00B7\u00B7\u00B7", "mono"},
    {u"\u00B7\u00B7\u00B7 ", "mono"},
    {u"\uFF40\uFF40\uFF40", "mono"},
    {u"\uFF40\uFF40\uFF40 ", "mono"},
    {u"\u2014\u2014-\n", "divider"},
    {u"\u2014\u2014\u2014\n", "divider"},
}};

struct InlinePattern {
    std::u16string_view expression;  // group 1 is the inner text; for the link, group 2 the address
    std::string_view command;
};

// Tried in this order, so that "**b**" is bold and never italic. Each ends at the end anchor, which
// also holds before a final line feed: a line matched after Return still closes its construct.
constexpr std::array<InlinePattern, 6> inlinePatterns{{
    {uR"((?<!\*)\*\*([^*\n]+)\*\*$)", "bold"},
    {uR"((?<!\*)\*([^*\n]+)\*$)", "italic"},
    {uR"((?<![_\p{L}\p{N}])_([^_\n]+)_$)", "italic"},
    {uR"(~~([^~\n]+)~~$)", "strike"},
    {uR"((?<!`)`([^`\n]+)`$)", "inline-mono"},
    {uR"(\[([^\]\n]+)\]\((https?://[^)\s]+)\)$)", "link"},
}};

constexpr char16_t objectReplacement = u'\uFFFC';

struct CompiledPattern {
    std::unique_ptr<icu::RegexPattern> pattern;  // null when it did not compile; then it is skipped
    std::string_view command;
};

// Compiled once and shared: a compiled pattern is immutable and hands out matchers to any thread.
const std::vector<CompiledPattern>& compiledPatterns() {
    static const std::vector<CompiledPattern> compiled = [] {
        std::vector<CompiledPattern> out;
        for (const auto& p : inlinePatterns) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError where;
            icu::UnicodeString expression(p.expression.data(), static_cast<int32_t>(p.expression.size()));
            std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(expression, 0, where, status));
            if (U_FAILURE(status)) pattern.reset();
            out.push_back({std::move(pattern), p.command});
        }
        return out;
    }();
    return compiled;
}

std::optional<std::string_view> blockCommand(std::u16string_view prefix, bool withAliases) {
    for (const auto& marker : blockMarkers)
        if (prefix == marker.text) return marker.command;
    if (withAliases)
        for (const auto& marker : fullWidthAliases)
            if (prefix == marker.text) return marker.command;
    return std::nullopt;
}

// A construct is escaped when an odd number of backslashes stands right before it.
bool isEscaped(std::u16string_view prefix, int32_t start) {
    int32_t backslashes = 0;
    for (int32_t i = start - 1; i >= 0 && prefix[static_cast<size_t>(i)] == u'\\'; --i) ++backslashes;
    return backslashes % 2 == 1;
}

bool hasHost(std::u16string_view address) {
    auto parts = WebURL::parse(Unicode::fromUTF16(address));
    return parts && !parts->host.empty();
}

std::optional<Trigger> inlineTrigger(std::u16string_view prefix) {
    // An alias of the prefix: the matchers read it while it lives here.
    const icu::UnicodeString input(false, prefix.data(), static_cast<int32_t>(prefix.size()));
    for (const auto& [pattern, command] : compiledPatterns()) {
        if (!pattern) continue;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
        if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) continue;
        const int32_t start = matcher->start(status), end = matcher->end(status);
        const int32_t innerStart = matcher->start(1, status), innerEnd = matcher->end(1, status);
        if (U_FAILURE(status) || isEscaped(prefix, start)) continue;
        auto inner = prefix.substr(static_cast<size_t>(innerStart), static_cast<size_t>(innerEnd - innerStart));
        if (inner.find(objectReplacement) != std::u16string_view::npos) continue;
        Trigger trigger{{UTF16Offset(start), UTF16Offset(end - start)}, Unicode::fromUTF16(inner), std::string(command), true, std::nullopt};
        if (command == "link") {
            const int32_t addressStart = matcher->start(2, status), addressEnd = matcher->end(2, status);
            if (U_FAILURE(status)) continue;
            auto address = prefix.substr(static_cast<size_t>(addressStart),
                                         static_cast<size_t>(addressEnd - addressStart));
            if (!hasHost(address)) continue;
            trigger.linkURL = Unicode::fromUTF16(address);
        }
        return trigger;
    }
    return std::nullopt;
}

std::optional<Trigger> matchUTF16(std::u16string_view line, int64_t caret, const TriggerContext& context) {
    if (caret < 1 || caret > static_cast<int64_t>(line.size())) return std::nullopt;
    if (context.composing || context.monospaced || context.inTable || context.inLink || context.undoBlocked)
        return std::nullopt;
    const auto prefix = line.substr(0, static_cast<size_t>(caret));
    if (!context.alreadyHeading) {
        if (auto command = blockCommand(prefix, context.fullWidthAliases))
            return Trigger{{0_u16, UTF16Offset(caret)}, "", std::string(*command), false, std::nullopt};
    }
    return inlineTrigger(prefix);
}

}  // namespace

std::optional<Trigger> match(std::string_view line, int64_t caret, const TriggerContext& context) {
    return matchUTF16(Unicode::toUTF16(line), caret, context);
}

std::optional<Trigger> nativeDivider(std::string_view previousLine, int64_t previousCaret,
                                     std::string_view currentLine, int64_t caret, const TriggerContext& context) {
    constexpr std::string_view emDashLine = "\u2014\n";
    const auto previous = Unicode::toUTF16(previousLine);
    if (currentLine != emDashLine || caret != 2 || previousCaret < 0 ||
        previousCaret > static_cast<int64_t>(previous.size()))
        return std::nullopt;
    std::u16string probe = previous.substr(0, static_cast<size_t>(previousCaret)) + u"\n";
    auto marker = matchUTF16(probe, static_cast<int64_t>(probe.size()), context);
    if (!marker || marker->command != "divider") return std::nullopt;
    return Trigger{{0_u16, UTF16Offset(caret)}, "", "divider", false, std::nullopt};
}

}  // namespace velloran::Triggers
