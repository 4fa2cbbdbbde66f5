#pragma once

#include <string>

#include "NoteKitCore/Document/NoteDocument.h"

// Note blocks as the compact HTML that Notes accepts: no white space between elements, no class or
// style attributes. Images are embedded as data URLs when their file can be loaded.
namespace velloran::NotesHTMLWriter {

// Which addresses become links. What goes into a note keeps every link the note has; HTML handed to
// other programs, which a browser may open, links web and mail addresses and notes only, and writes any
// other address as text after the link's text.
enum class Links { all, webAndMail };

// The HTML of each block, concatenated; the empty text for no blocks.
std::string html(const Blocks& blocks, Links links = Links::all);
// The fragment wrapped in "<html><body>" and "</body></html>".
std::string document(const Blocks& blocks, Links links = Links::all);

}  // namespace velloran::NotesHTMLWriter
