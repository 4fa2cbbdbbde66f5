#pragma once

#include <string>

#include "Platform/Text/UTF16Range.h"

namespace velloran {

// A note as one reading of its body found it: which note, its text and where its selection stood.
struct NotePlace {
    std::string uuid;
    std::string text;
    UTF16Range selection;

    bool operator==(const NotePlace&) const = default;
};

}  // namespace velloran
