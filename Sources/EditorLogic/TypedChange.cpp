#include "EditorLogic/TypedChange.h"

#include <algorithm>

namespace velloran {

std::optional<UTF16Offset> TypedChange::moved(UTF16Offset position) const {
    if (position < placed.location) return position;
    if (position >= placed.end()) return position + now.length - placed.length;
    return std::nullopt;
}

namespace {

// Past the line feed of the line the range ends in: the line its last unit stands in, or the one an empty
// range stands in.
size_t lineEnd(std::u16string_view text, UTF16Range range) {
    size_t last = range.isEmpty() ? range.location.index() : range.end().index() - 1;
    size_t end = text.find(u'\n', last);
    return end == std::u16string_view::npos ? text.size() : end + 1;
}

}  // namespace

TypedChange TypedChange::wholeLines(std::u16string_view placedText, std::u16string_view nowText) const {
    // The bodies are the same before the change, and after it but for the shift.
    size_t start = placed.location.index();
    while (start > 0 && placedText[start - 1] != u'\n') --start;
    const UTF16Offset shift = now.length - placed.length;
    const UTF16Offset end = std::max(UTF16Offset(lineEnd(placedText, placed)), UTF16Offset(lineEnd(nowText, now)) - shift);
    const UTF16Offset grown = placed.location - UTF16Offset(start) + end - placed.end();
    return {{UTF16Offset(start), placed.length + grown}, {UTF16Offset(start), now.length + grown}};
}

TypedChange TypedChange::between(std::u16string_view placedText, std::u16string_view nowText, UTF16Offset caret) {
    const size_t shorter = std::min(placedText.size(), nowText.size());
    size_t prefix = 0;
    while (prefix < shorter && placedText[prefix] == nowText[prefix]) ++prefix;
    prefix = std::min(prefix, static_cast<size_t>(std::clamp<int64_t>(caret.value(), 0, static_cast<int64_t>(shorter))));
    size_t suffix = 0;
    while (suffix < shorter - prefix && placedText[placedText.size() - 1 - suffix] == nowText[nowText.size() - 1 - suffix])
        ++suffix;
    return {{UTF16Offset(prefix), UTF16Offset(placedText.size() - prefix - suffix)},
            {UTF16Offset(prefix), UTF16Offset(nowText.size() - prefix - suffix)}};
}

}  // namespace velloran
