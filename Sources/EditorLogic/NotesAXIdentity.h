#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NoteKitCore/Document/NoteDocument.h"

namespace velloran {

// A table as the editor compares it: rows of cell texts.
using IdentityTable = std::vector<std::vector<std::string>>;

// One stored note in the form in which it is compared with what the Notes window shows.
struct NotesAXIdentityCandidate {
    std::string uuid;
    std::string title;
    std::string body;  // the accessibility text of its blocks
    std::vector<IdentityTable> tables;
    int64_t embeddedAttachmentCount = 0;
};

// Telling which stored note a Notes body shows when the body does not carry the note's identifier:
// every doubt is a refusal, never a guess.
namespace NotesAXIdentity {

// The first line, lines broken at CR LF, CR or LF; none when it is empty.
std::optional<std::string> firstLine(std::string_view text);
// A note's body as Notes' accessibility text shows it: an attachment, table, picture or divider as
// U+FFFC, checklist lines marked ☐ or ☑.
std::string accessibilityText(const Blocks& blocks);
std::vector<IdentityTable> tables(const Blocks& blocks);
int64_t embeddedAttachmentCount(const Blocks& blocks);
NotesAXIdentityCandidate candidate(const NoteDoc& note);

// The upper-case UUIDs, sorted, of the candidates that fit the screen: its first line or the window
// title names the note, the rest of the text is its body, and the tables (when given) and the number of
// embedded attachments (when given) agree.
std::vector<std::string> matchingUUIDs(const std::optional<std::string>& windowTitle, std::string_view text,
                                       const std::optional<std::vector<IdentityTable>>& tables,
                                       std::optional<int64_t> embeddedAttachmentCount,
                                       const std::vector<NotesAXIdentityCandidate>& candidates);

}  // namespace NotesAXIdentity

}  // namespace velloran
