#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/ParsedNote.h"
#include "NotesSim/LibraryWriter.h"

namespace velloran {

// An attachment that a body set as HTML brings into the note.
struct ImportedAttachment {
    std::string identifier;
    std::string typeUTI;
    std::optional<MediaSpec> media;                    // a picture's bytes
    std::vector<std::vector<std::string>> tableCells;  // a table's rows of cell texts

    bool operator==(const ImportedAttachment&) const = default;
};

struct ImportedBody {
    ParsedNote body;
    std::vector<ImportedAttachment> attachments;
    int64_t lines = 0;  // an empty line counts, though it adds no text
};

// What Notes makes of a body set as HTML through scripting: stored text and attribute runs. NotesSim's
// own reading, kept apart from the application's HTML reader so that a fault there shows instead of being
// echoed. Headings, paragraphs, line breaks, bold, italic, underline, strike-through, links, lists,
// quotes, monospaced text, tables and embedded pictures carry over; other markup keeps only its text.
namespace HTMLImport {

inline constexpr const char* tableUTI = "com.apple.notes.table";
inline constexpr const char* dividerUTI = "com.apple.notes.inlinetextattachment.dividerline";


ImportedBody parse(std::string_view html);

// Adds the attachment rows (a divider's inline one) of attachments brought into the note.
void addAttachments(LibraryWriter& library, int64_t notePK, const std::vector<ImportedAttachment>& attachments);

// The note's name as Notes derives it from the body: its first line that is not blank, trimmed.
std::string title(const ParsedNote& body);

}  // namespace HTMLImport
}  // namespace velloran
