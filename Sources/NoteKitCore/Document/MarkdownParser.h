#pragma once

#include <string_view>

#include "NoteKitCore/Document/NoteDocument.h"

// Markdown (CommonMark with GitHub tables, strikethrough and task lists) as note blocks. Never fails:
// what a note cannot hold is dropped or turned into plain text.
namespace velloran::MarkdownParser {

Blocks blocks(std::string_view from);

}  // namespace velloran::MarkdownParser
