#pragma once

#include <optional>
#include <string_view>

#include "Platform/Text/UTF16Range.h"

namespace velloran {

// What keys the user typed on changed in a body once the program had placed its text there, told from the
// body as placed and the body now. UTF-16 code units throughout.
struct TypedChange {
    UTF16Range placed;  // the changed stretch of the body as placed
    UTF16Range now;     // what stands in its place now

    // Where a position of the body as placed stands now: moved by what the keys added or took away before
    // it; none within the changed stretch.
    std::optional<UTF16Offset> moved(UTF16Offset position) const;
    // The change grown to the whole lines it touches, in either body: a key typed into a line may restyle
    // it (a Return at a heading's end leaves its line feed to the new line, a Backspace joins two lines).
    TypedChange wholeLines(std::u16string_view placedText, std::u16string_view nowText) const;

    // The one changed stretch between the two bodies, within the ends they share. Where those leave its
    // place open (a key repeating the character beside it), it starts at the caret the keys were typed at.
    static TypedChange between(std::u16string_view placedText, std::u16string_view nowText, UTF16Offset caret);

    bool operator==(const TypedChange&) const = default;
};

}  // namespace velloran
