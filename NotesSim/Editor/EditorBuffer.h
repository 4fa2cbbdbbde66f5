#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/ParsedNote.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// The attributes a run gives its text, whatever its length.
bool sameAttributes(const ParsedRun& a, const ParsedRun& b);

// A note body in its stored form while the editor holds it: UTF-16 text, and attribute runs that
// cover it without gaps, neighbours with equal attributes merged. Positions are UTF-16 code units.
class EditorBuffer {
public:
    struct PlacedRun {
        UTF16Range range;
        ParsedRun attributes;  // its length is the range's
    };

    // Where another body differs from this one: a range here, and the length of what stands there in
    // the other; before and after it both have the same text with the same attributes.
    struct Difference {
        UTF16Offset location;
        UTF16Offset length;
        UTF16Offset otherLength;
    };

    EditorBuffer() = default;
    // Runs that fall short of the text are extended by the last one (or a plain run); runs beyond it
    // are cut.
    explicit EditorBuffer(const ParsedNote& stored);
    // One text with one set of attributes.
    EditorBuffer(std::u16string text, const ParsedRun& attributes);

    ParsedNote stored() const;
    const std::u16string& text() const { return text_; }
    UTF16Offset length() const { return UTF16Offset(text_.size()); }
    std::vector<PlacedRun> runs() const;

    // The attributes of the unit at `index`, which lies below the length.
    const ParsedRun& attributesAt(UTF16Offset index) const;
    // Whether the range lies within the text.
    bool contains(UTF16Range range) const;
    // The part of the body in a range that lies within the text.
    EditorBuffer slice(UTF16Range range) const;
    // Replaces a range that lies within the text by another body.
    void replace(UTF16Range range, const EditorBuffer& content);
    // The same text with each run's attributes changed by `change` (which keeps its length).
    template <class Change>
    EditorBuffer restyled(Change change) const {
        EditorBuffer out = *this;
        for (auto& run : out.runs_) change(run);
        out.normalize();
        return out;
    }
    // None when the bodies are equal. Surrogate pairs stay whole.
    std::optional<Difference> difference(const EditorBuffer& other) const;

    // Two buffers of one revision hold the same text and attributes: a layout made of one holds for the
    // other. A change gives a revision no buffer had before; copies keep theirs.
    uint64_t revision() const { return revision_; }

    bool operator==(const EditorBuffer& other) const { return text_ == other.text_ && runs_ == other.runs_; }

private:
    void normalize();
    void changed();
    // For each unit of the text, the index of the run over it.
    std::vector<size_t> runIndexes() const;

    std::u16string text_;
    std::vector<ParsedRun> runs_;
    uint64_t revision_ = 0;  // 0: empty, as made
};

}  // namespace velloran
