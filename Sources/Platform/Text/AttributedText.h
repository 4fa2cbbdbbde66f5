#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text/UTF16Range.h"

namespace velloran {

// What one run of text carries: the character attributes a pasteboard or the accessibility interface
// gives, and the paragraph attributes a stored note body gives.
struct TextAttributes {
    std::optional<std::string> fontName;  // the face's PostScript name ("Helvetica-Bold")
    std::optional<double> fontSize;       // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<std::string> link;
    std::optional<int64_t> paragraphStyle;  // a StoredStyle kind
    int64_t indent = 0;
    std::optional<int64_t> checklistDone;
    std::optional<int64_t> blockQuote;
    std::optional<std::string> attachmentID;   // the text holds U+FFFC where an attachment stands
    std::optional<std::string> attachmentUTI;

    bool operator==(const TextAttributes&) const = default;
};

struct TextRun {
    size_t length = 0;  // UTF-16 code units
    TextAttributes attributes;

    bool operator==(const TextRun&) const = default;
};

// UTF-8 text with runs of attributes laid over it without gaps. The runs are kept in one form (none
// empty, no two neighbours alike), so equal texts with equal looks compare equal.
//
// Ranges are clamped to the text. A range edge that falls between the two halves of a surrogate pair
// moves inwards, so a range never cuts a character in two.
class AttributedText {
public:
    AttributedText() = default;
    // Malformed UTF-8 becomes U+FFFD.
    explicit AttributedText(std::string_view text, const TextAttributes& attributes = {});
    // Run lengths that fall short of the text leave the rest plain; runs beyond its end are cut off.
    AttributedText(std::string_view text, std::vector<TextRun> runs);

    const std::string& text() const { return text_; }
    const std::vector<TextRun>& runs() const { return runs_; }
    // In UTF-16 code units.
    size_t length() const;

    // The attributes of the code unit at `offset`, which must be below the length (std::out_of_range).
    const TextAttributes& attributesAt(size_t offset) const;
    // The run around `offset` (below the length) as a range of the whole text.
    UTF16Range runRange(size_t offset) const;

    void setAttributes(UTF16Range range, const TextAttributes& attributes);
    // Changes each run inside the range in place, the way making a selection bold keeps its fonts.
    void updateAttributes(UTF16Range range, const std::function<void(TextAttributes&)>& change);
    void replace(UTF16Range range, const AttributedText& with);
    void append(const AttributedText& other);
    void append(std::string_view text, const TextAttributes& attributes);
    AttributedText substring(UTF16Range range) const;

    bool operator==(const AttributedText&) const = default;

private:
    void normalize();

    std::string text_;
    std::vector<TextRun> runs_;
};

}  // namespace velloran
