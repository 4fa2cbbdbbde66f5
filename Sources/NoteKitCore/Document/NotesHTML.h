#pragma once

#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"

// Reads the HTML dialect in which Notes hands over a note body through scripting (and in which our own
// writer writes one) into document blocks. Never fails: what it cannot place, it drops. It never
// yields checklists, dashed lists, note links or attachment blocks; the dialect carries none of them.
namespace velloran::NotesHTML {

Blocks blocks(std::string_view from);

// The "table" elements of the text in document order (tables nested in a table not counted), as rows
// of cells of plain inlines.
std::vector<std::vector<TableRow>> tables(std::string_view from);

}  // namespace velloran::NotesHTML
