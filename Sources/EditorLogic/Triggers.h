#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Text/UTF16Range.h"

namespace velloran {

// What a Markdown construct typed before the caret asks of the editor: which characters of the line to
// replace, by what, and the format command word that the trigger application turns into a Notes format
// ("title", "bullet", "checked-checklist", "divider", "bold", "inline-mono", "link", ...).
struct Trigger {
    UTF16Range markerRange;  // in the line that was matched
    std::string replacement;  // empty for a block marker, the inner text for an inline construct
    std::string command;
    bool isInline = false;
    std::optional<std::string> linkURL;  // the address as typed, for "link" only

    bool operator==(const Trigger&) const = default;
};

// Facts about the caret's position that the caller knows and the match does not.
struct TriggerContext {
    bool fullWidthAliases = false;  // also accept the full-width forms of the block markers
    bool composing = false;         // an input-method composition is open: nothing fires
    bool monospaced = false;        // the paragraph is monospaced: nothing fires
    bool inTable = false;           // nothing fires
    bool inLink = false;            // nothing fires
    bool alreadyHeading = false;    // block markers are not tested; inline constructs still are
    bool undoBlocked = false;       // nothing fires
};

namespace Triggers {

// The trigger completed at `caret` (UTF-16 units into the line), if any: a block marker that is the
// whole text before the caret, or an inline construct closed at the caret. Text after the caret plays
// no part. Never fails.
std::optional<Trigger> match(std::string_view line, int64_t caret, const TriggerContext& context);

// A divider marker that Notes replaced by an em dash and a line feed before the editor saw it: the
// previous observation's line up to its caret was a divider marker, and the current line is now exactly
// "—\n" with the caret after it. The trigger covers those two units.
std::optional<Trigger> nativeDivider(std::string_view previousLine, int64_t previousCaret,
                                     std::string_view currentLine, int64_t caret, const TriggerContext& context);

}  // namespace Triggers

}  // namespace velloran
