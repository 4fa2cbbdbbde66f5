#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "NoteKitCore/Document/ParsedNote.h"

namespace velloran {

// The marker Notes shows before each list paragraph, asked for paragraph after paragraph from the top of
// the body: a bullet, a dash, or the item's number (NotesSim's guess: numbers count the numbered
// paragraphs of one indent in a row). The page draws it; the accessibility text reports it.
class ListMarkers {
public:
    std::optional<std::string> next(const ParsedRun& paragraph);

private:
    int64_t number_ = 0;
    std::optional<int64_t> numberedIndent_;
};

}  // namespace velloran
