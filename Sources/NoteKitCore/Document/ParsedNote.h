#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Text/StoredStyle.h"

namespace velloran {

// One attribute run of a stored note body, laid over the note text without gaps.
struct ParsedRun {
    int64_t length = 0;  // UTF-16 code units of the text the run covers
    std::optional<int64_t> styleType;  // a StoredStyle kind
    int64_t indent = 0;
    std::optional<int64_t> checklistDone;
    std::optional<int64_t> blockQuote;
    std::optional<int64_t> fontWeight;  // 1 bold, 2 italic, 3 both
    bool underlined = false;
    bool strikethrough = false;
    std::optional<std::string> link;
    std::optional<double> pointSize;
    std::optional<std::string> fontName;
    std::optional<std::string> attachmentID;
    std::optional<std::string> attachmentUTI;

    bool operator==(const ParsedRun&) const = default;
};

// A decoded stored body: the plain text and its runs, in stored order. The run lengths normally add
// up to the UTF-16 length of the text; nothing guarantees it.
struct ParsedNote {
    std::string text;
    std::vector<ParsedRun> runs;

    bool operator==(const ParsedNote&) const = default;
};

}  // namespace velloran
