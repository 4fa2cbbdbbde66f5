#pragma once

#include <cstddef>
#include <string>

#include "Platform/Unicode.h"

namespace velloran {

// Lines of mixed Chinese and Latin text, cut to exactly `length` UTF-16 units (all in the basic plane):
// the body of a long note for the benchmarks that read one.
inline std::string longNoteText(size_t length) {
    const std::u16string line = u"周报 第一季度的进展与下一步计划 progress notes for the quarter\n";
    std::u16string text;
    while (text.size() < length) text += line;
    text.resize(length);
    return Unicode::fromUTF16(text);
}

}  // namespace velloran
