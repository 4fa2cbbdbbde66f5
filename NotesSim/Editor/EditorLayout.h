#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NotesSim/Editor/EditorBuffer.h"
#include "NotesSim/Editor/FontMetrics.h"

namespace velloran {

// What the layout needs of one attachment of the note to give it its place.
struct AttachmentLook {
    enum class Kind { image, table, divider, inlineText, file };

    Kind kind = Kind::file;
    int pixelWidth = 0;  // an image's size, 0 when it cannot be read
    int pixelHeight = 0;
    std::vector<std::vector<std::string>> cells;  // a table's rows of cell texts
    std::string text;                             // what an inline attachment shows; a file's name
    std::optional<std::string> link;              // where an inline link to a note leads

    bool operator==(const AttachmentLook&) const = default;
};

// By attachment identifier.
using AttachmentLooks = std::map<std::string, AttachmentLook>;

// Where the body's characters stand on the screen, in NotesSim's own layout of Notes' look: each
// character as wide as the page's font draws it, lines wrapped at the text area's width where a line may
// break, each line as high as its tallest character or attachment and never lower than its paragraph
// style's line, paragraphs set in by their indent, list marker, checkbox, quote bar or monospaced block,
// and attachments drawn as pictures, tables, dividers or their own text. The page draws the body where
// this says, and the accessibility bounds, clicks and panels beside the caret go by the same numbers.
// Coordinates are the accessibility interface's (from the top left of the first screen).
class EditorLayout {
public:
    struct Line {
        int64_t start = 0;  // its first unit
        double top = 0;
        double height = 0;
    };

    struct TableCell {
        SessionRect frame;
        std::string text;
    };

    // What is drawn besides the characters.
    struct Decoration {
        enum class Kind { marker, checkbox, quoteBar, codeBackground, divider, image, table, inlineText, file };

        Kind kind = Kind::marker;
        SessionRect frame;
        int64_t unit = 0;   // the paragraph's first unit; an attachment's own
        TextFont font;      // a marker's, an inline attachment's and a table's text
        std::string text;   // a marker, an inline attachment's text, a file's name
        bool done = false;  // a ticked checkbox
        std::vector<TableCell> cells;
    };

    // `endParagraph`: the look of an empty last paragraph (what typing there carries on); without it,
    // the line feed's before it.
    EditorLayout(const EditorBuffer& body, SessionRect area, const AttachmentLooks& attachments = {},
                 std::optional<ParsedRun> endParagraph = std::nullopt);

    // The font a run's text is drawn in: its paragraph style's, with the run's weight, slant, size and
    // font name.
    static TextFont fontOf(const ParsedRun& run);
    // How high a line of text in the font is.
    static double lineHeight(const TextFont& font);

    // The union of the cells of a range within the text; for an empty range, the caret: a line high
    // and no width (NotesSim's guess of what Notes answers for a caret).
    SessionRect bounds(UTF16Range range) const;
    // Where a click at the point puts the caret: on the line at its height (the last line below the
    // text), at the character edge nearest to it.
    UTF16Offset caretOffset(SessionPoint point) const;
    // The text on the lines that reach between the two heights.
    UTF16Range visibleRange(double top, double bottom) const;
    // The first unit of the checklist paragraph whose box is at the point; none elsewhere.
    std::optional<int64_t> checkboxAt(SessionPoint point) const;

    // The cell of each UTF-16 unit: its left edge and width, and its line's top and height (a surrogate
    // pair's second unit repeats the first's), and one for the end of the text.
    const SessionRect& cell(int64_t index) const { return cells_[static_cast<size_t>(index)]; }
    const std::vector<Line>& lines() const { return lines_; }
    const std::vector<Decoration>& decorations() const { return decorations_; }

private:
    void layOutParagraph(const EditorBuffer& body, int64_t start, int64_t end, const ParsedRun& paragraph,
                         const AttachmentLooks& attachments, SessionRect area, std::optional<std::string> marker);

    std::vector<SessionRect> cells_;
    std::vector<size_t> lineOf_;  // each cell's line
    std::vector<Line> lines_;
    std::vector<Decoration> decorations_;
};

}  // namespace velloran
