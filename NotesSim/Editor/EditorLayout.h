#pragma once

#include <vector>

#include "NotesSim/Editor/EditorBuffer.h"

namespace velloran {

// Where the body's characters stand on the screen, in NotesSim's own layout: a grid of fixed-width
// cells in which a wide character takes two, lines wrapped at the text area's width, and a fixed line
// height for each paragraph style. Coordinates are the accessibility interface's (from the top left of
// the first screen).
class EditorLayout {
public:
    static constexpr double cellWidth = 8;

    EditorLayout(const EditorBuffer& body, SessionRect area);

    // The union of the cells of a range within the text; for an empty range, the caret: a line high
    // and no width (NotesSim's guess of what Notes answers for a caret).
    SessionRect bounds(UTF16Range range) const;
    // Where a click at the point puts the caret: on the line at its height (the last line below the
    // text), at the character edge nearest to it.
    int64_t caretOffset(SessionPoint point) const;

private:
    // The cell of each UTF-16 unit (a surrogate pair's second unit repeats the first's), and one for
    // the end of the text.
    std::vector<SessionRect> cells_;
};

}  // namespace velloran
