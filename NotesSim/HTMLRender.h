#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NoteKitCore/Document/ParsedNote.h"

namespace velloran {

// What the body's HTML needs of one attachment of the note.
struct RenderedAttachment {
    std::string typeUTI;
    std::vector<std::vector<std::string>> tableCells;  // a table's rows of cell texts
    std::optional<std::filesystem::path> file;         // a picture's media file
    std::string text;                                  // what an inline attachment (tag, mention, link) shows
    std::optional<std::string> link;                   // where an inline link leads
};

// A stored body as the HTML that Notes gives through scripting: one "div" per line, headings, lists and
// quotes as their elements, tables, pictures and the text of inline attachments in place, other
// attachments left out. NotesSim's own
// rendering, independent of the application's code.
namespace HTMLRender {

// Attachments are looked up by identifier; one that is not in the map is left out.
std::string html(const ParsedNote& body, const std::map<std::string, RenderedAttachment>& attachments);

}  // namespace HTMLRender
}  // namespace velloran
