#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// The attributed texts read for ranges of one snapshot: shared by its copies, gone with the last.
class SnapshotStyles {
public:
    std::map<std::pair<int64_t, int64_t>, SessionAttributedText> ranges;
};

// One reading of the focused Notes body: never updated, every change is seen through a new capture.
// Ranges count UTF-16 code units of `text`. The readers ask the body through `accessibility`; those
// that give a Boolean or an optional answer never throw.
struct EditorSnapshot {
    AXElement element;
    int32_t pid = 0;
    std::string uuid;
    std::string text;
    UTF16Range selection;
    std::optional<UTF16Range> markedRange;  // none: unreadable
    std::shared_ptr<SnapshotStyles> styles = std::make_shared<SnapshotStyles>();
    std::shared_ptr<Accessibility> accessibility;

    // The line around the caret, its terminator included.
    UTF16Range lineRange() const;
    int64_t lineCaret() const;
    // The line around the caret without line breaks at either end.
    std::string currentLine() const;
    // An unreadable marked range counts as a composition in progress.
    bool isComposing() const;
    // "uuid|location|length|text": the state the runtime compares to skip what it has seen.
    std::string signature() const;

    std::optional<std::string> listPrefix() const;
    int64_t blockQuoteLevel() const;
    std::optional<std::string> paragraphStyle() const;
    bool isInTable() const;
    bool isInLink() const;

    // The body's attributed text of a range: INVALID_ARGUMENT outside the text, READ_FAILED when Notes
    // gives none that fits.
    SessionAttributedText attributed(UTF16Range range) const;
    // The screen rectangle of a range: READ_FAILED when Notes gives none that is finite.
    SessionRect bounds(UTF16Range range) const;
    // RTF of one character "x" in the font (made italic with `adding` "italic"), underline and strike
    // of the character at `index`, to carry its look into what follows. READ_FAILED for an unknown font.
    std::string characterStyleRTF(int64_t index, const std::optional<std::string>& adding) const;
    // Whether every run of the range is "bold", "italic" or "strike"; false for an empty range.
    bool hasInlineStyle(std::string_view style, UTF16Range range) const;
};

}  // namespace velloran
