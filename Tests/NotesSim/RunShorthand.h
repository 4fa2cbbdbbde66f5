#pragma once

#include <cstdint>

#include "NoteKitCore/Document/ParsedNote.h"

// A stored run of `length` characters with the given attributes, for the tables of expected runs.
inline velloran::ParsedRun run(int64_t length, velloran::ParsedRun attributes = {}) {
    attributes.length = length;
    return attributes;
}
