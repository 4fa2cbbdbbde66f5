/*
 * Turns two texts into removed, added and same spans by way of a longest-common-subsequence table.
 * Both texts are cut into tokens, the tokens are numbered, the table is filled from the ends of
 * the texts, and a walk from the start emits one span per token. `merge` then joins neighbours of
 * one kind, so the walk need not track runs itself.
 */
#include "EditorLogic/TextDiff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "Platform/Unicode.h"

namespace velloran::TextDiff {

namespace {

bool isASCIIAlphanumeric(std::string_view character) {
    // The size is in bytes, so a letter carrying a combining accent fails here and becomes a token
    // of its own.
    if (character.size() != 1) return false;
    const char c = character[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The tokens of both texts as small integers, equal exactly where the token texts are equal, so that
// the table fill compares numbers.
struct NumberedTokens {
    std::vector<std::string> oldTokens, newTokens;
    std::vector<uint32_t> oldIDs, newIDs;
};

NumberedTokens numbered(std::string_view oldText, std::string_view newText) {
    NumberedTokens out{tokens(oldText), tokens(newText), {}, {}};
    // The keys view the strings held in `out`, so both token lists must stay unchanged while
    // numbers are handed out. One map serves both texts, which makes the numbers comparable across
    // them.
    std::unordered_map<std::string_view, uint32_t> ids;
    auto number = [&](const std::vector<std::string>& list, std::vector<uint32_t>& numbers) {
        numbers.reserve(list.size());
        for (const auto& token : list)
            numbers.push_back(ids.try_emplace(token, static_cast<uint32_t>(ids.size())).first->second);
    };
    number(out.oldTokens, out.oldIDs);
    number(out.newTokens, out.newIDs);
    return out;
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    std::string word;
    for (auto& character : Unicode::graphemes(text)) {
        if (isASCIIAlphanumeric(character)) {
            word += character;
            continue;
        }
        if (!word.empty()) out.push_back(std::move(word));
        // A moved-from string has unspecified content, so it is cleared before the next word is
        // gathered.
        word.clear();
        out.push_back(std::move(character));
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

std::vector<DiffSpan> merge(std::vector<DiffSpan> spans) {
    std::vector<DiffSpan> out;
    for (auto& span : spans) {
        if (!out.empty() && out.back().kind == span.kind)
            out.back().text += span.text;
        else
            out.push_back(std::move(span));
    }
    return out;
}

std::vector<DiffSpan> diff(std::string_view oldText, std::string_view newText) {
    const auto t = numbered(oldText, newText);
    const size_t n = t.oldIDs.size(), m = t.newIDs.size();
    std::vector<DiffSpan> spans;
    if (n * m > maximumTokenPairs) {
        if (!oldText.empty()) spans.push_back({DiffSpan::Kind::removed, std::string(oldText)});
        if (!newText.empty()) spans.push_back({DiffSpan::Kind::added, std::string(newText)});
        return merge(std::move(spans));
    }

    // lcs[i * width + j]: the longest common subsequence of the old tokens from i and the new from j.
    const size_t width = m + 1;
    // The extra row and column stay zero: nothing is shared with an exhausted text, and the fill
    // and the walk read them without bounds checks.
    std::vector<int32_t> lcs((n + 1) * width, 0);
    auto at = [&](size_t i, size_t j) -> int32_t& { return lcs[i * width + j]; };
    // Runs backwards because each cell reads its neighbours at i + 1 and j + 1.
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            at(i, j) = t.oldIDs[i] == t.newIDs[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }

    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && t.oldIDs[i] == t.newIDs[j]) {
            spans.push_back({DiffSpan::Kind::same, t.oldTokens[i]});
            ++i, ++j;
        } else if (j < m && (i == n || at(i + 1, j) < at(i, j + 1))) {
            // On a tie the removal goes first, so a replaced piece reads as removal, then addition.
            spans.push_back({DiffSpan::Kind::added, t.newTokens[j]});
            ++j;
        } else {
            // Reached only with an old token left. For "a b" against "a c", both neighbours are 0
            // at "b", so "b" is removed, then "c" added.
            spans.push_back({DiffSpan::Kind::removed, t.oldTokens[i]});
            ++i;
        }
    }
    return merge(std::move(spans));
}

}  // namespace velloran::TextDiff
