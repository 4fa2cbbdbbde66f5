#pragma once

#include <string>

#include "NoteKitCore/Document/NoteDocument.h"

// Note blocks as the compact HTML that Notes accepts: no white space between elements, no class or
// style attributes. Images are embedded as data URLs when their file can be loaded.
namespace velloran::NotesHTMLWriter {

// The HTML of each block, concatenated; the empty text for no blocks.
std::string html(const Blocks& blocks);
// The fragment wrapped in "<html><body>" and "</body></html>".
std::string document(const Blocks& blocks);

}  // namespace velloran::NotesHTMLWriter
