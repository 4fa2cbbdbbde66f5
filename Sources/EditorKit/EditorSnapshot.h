#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EditorKit/NotePlace.h"
#include "EditorLogic/InsertionPlan.h"
#include "Platform/Desktop/Accessibility.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/Text/AttributedText.h"
#include "Platform/Text/FontCatalogue.h"
#include "Platform/Text/UTF16Text.h"

namespace velloran {

// The attributed texts read for ranges of one snapshot: shared by its copies, gone with the last.
class SnapshotStyles {
public:
    std::map<std::pair<UTF16Offset, UTF16Offset>, SessionAttributedText> ranges;
};

// One attribute run of the body: its range in body coordinates and its accessibility attributes
// ("AXFont", "AXUnderline", "AXStrikethrough", "AXLink", ...).
struct StyledRun {
    UTF16Range range;
    SessionDict attributes;
    bool operator==(const StyledRun&) const = default;
};

// One line of the body, its terminator included, with the style name ("AXStyleName") Notes gives its
// first character; none where it names none.
struct StyledLine {
    UTF16Range range;
    std::string text;
    std::optional<std::string> styleName;
};

// Whether a style covers every run of a range, and whether it covers any.
struct StyleCoverage {
    bool all = false;
    bool any = false;
    bool operator==(const StyleCoverage&) const = default;
};

// One reading of the focused Notes body: never updated, every change is seen through a new capture.
// Ranges count UTF-16 code units of `text`, which holds them from the capture on. The fields hold what the capture read; the methods named
// session… ask Notes through `accessibility`, a round trip each that may wait for its time-out (an
// attributed range once per snapshot); those that give a Boolean or an optional answer never throw.
struct EditorSnapshot {
    AXElement element;
    int32_t pid = 0;
    std::string uuid;
    UTF16Text text;
    UTF16Range selection;
    std::optional<UTF16Range> markedRange;  // none: unreadable
    // Whether the body stands in a table: a table or a cell among the body and its ancestors.
    bool inTable = false;
    std::shared_ptr<SnapshotStyles> styles = std::make_shared<SnapshotStyles>();
    std::shared_ptr<Accessibility> accessibility;

    // The line around the caret, its terminator included.
    UTF16Range lineRange() const;
    // The line of a text around a position, its terminator included.
    static UTF16Range lineRange(std::u16string_view units, UTF16Offset position);
    UTF16Offset lineCaret() const;
    // The line around the caret without line breaks at either end.
    std::string currentLine() const;
    // INVALID_ARGUMENT unless the range lies inside the text.
    static void validate(UTF16Range range, const UTF16Text& text);
    // An unreadable marked range counts as a composition in progress.
    bool isComposing() const;
    // "uuid|location|length|text": the state the runtime compares to skip what it has seen.
    std::string signature() const;
    NotePlace place() const { return {uuid, text.utf8(), selection}; }

    std::optional<std::string> sessionListPrefix() const;
    int64_t sessionBlockQuoteLevel() const;
    std::optional<std::string> sessionParagraphStyle() const;
    bool sessionInLink() const;

    // The body's attributed text of a range: INVALID_ARGUMENT outside the text, READ_FAILED when Notes
    // gives none that fits.
    // Read once per range and snapshot: the answer stays with the snapshot and its copies.
    const SessionAttributedText& sessionAttributed(UTF16Range range) const;
    // Every line of the body with its style name, the styles read in one request; the errors of
    // sessionAttributed().
    std::vector<StyledLine> sessionStyledLines() const;
    // The heading lines of the body, by their paragraph styles, in text order, their titles trimmed; the
    // errors of sessionStyledLines().
    std::vector<EditorHeading> sessionHeadings() const;
    // The screen rectangle of a range: READ_FAILED when Notes gives none that is finite.
    SessionRect sessionBounds(UTF16Range range) const;
    // RTF of one character "x" in the font (made italic with `adding` "italic"), underline and strike
    // of the character at `index`, to carry its look into what follows. READ_FAILED for an unknown font.
    std::string sessionCharacterStyleRTF(UTF16Offset index, const std::optional<std::string>& adding) const;
    // Whether every run of the range is "bold", "italic" or "strike"; false for an empty range.
    bool sessionHasInlineStyle(std::string_view style, UTF16Range range) const;

    // The attribute runs of a range, attachments left out; the errors of sessionAttributed().
    std::vector<StyledRun> sessionRuns(UTF16Range range) const;
    // How a style word ("bold", "italic", "underline", "strike", "link") covers the runs of a range
    // that show something: blanks carry no style, nor, for "italic", East Asian characters, which
    // have no slanted form, unless the range holds nothing else: then their fonts tell. Neither all nor
    // any when no such run remains. `withoutLinks` leaves links out too, whose underline is their own
    // look.
    StyleCoverage sessionCoverage(std::string_view style, UTF16Range range, bool withoutLinks = false) const;
    // Each attribute run of a range with its text, attachments left out; the errors of sessionAttributed().
    void sessionEachRun(UTF16Range range, const std::function<void(UTF16Range, std::u16string_view, const SessionDict&)>& visit) const;
    // Whether a run's attributes carry the style word; a missing or mistyped attribute is no style.
    static bool has(std::string_view style, const SessionDict& attributes);
    // The range as Notes exports it in RTF: INVALID_ARGUMENT outside the text, READ_FAILED when Notes
    // gives no RTF, CONFLICT when its text is no longer the range's; RTFError when it cannot be read.
    AttributedText sessionRTF(UTF16Range range) const;
    // RTF of one character "x" in a run's font, made italic or upright when `italic` is given, with
    // the given underline (else the run's) and the run's strike. READ_FAILED without a font and size.
    static std::string styleRTF(const SessionDict& attributes, std::optional<bool> italic, std::optional<bool> underline);
    // The font of that name, or else the system font of the weight and slant the name says.
    static SizedFont resolveFont(std::string_view name, double size);
};

}  // namespace velloran
