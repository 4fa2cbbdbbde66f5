#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Document/ParsedNote.h"

namespace velloran {

// Attachment identifier (compared exactly) to the attachment of one note.
using AttachmentMap = std::unordered_map<std::string, Attachment>;

// An inline attachment: a tag, a mention, a link to a note or a calculation that stands in the note
// text as U+FFFC and shows a text of its own.
struct InlineAttachment {
    std::string typeUTI;                // empty: the type the body gives
    std::string text;                   // what the note shows, "#name" for a tag
    std::optional<std::string> target;  // where a link to a note leads
};
// Attachment identifier to inline attachment, for the attachments whose text is known.
using InlineAttachmentMap = std::unordered_map<std::string, InlineAttachment>;

// Turns a decoded note body into document blocks, and holds the one tag rule, note-link rule and
// inline plain-text rule of the system.
namespace BlockBuilder {

// The characters that end a paragraph in a stored note text.
inline constexpr std::u16string_view breakSet = u"\n\r\u2028\u2029";

// Never fails: runs that do not fit the text, unknown styles and missing attachments are absorbed.
// Tags, mentions, links to notes and calculations found in `inlineAttachments` become their text.
Blocks blocks(const ParsedNote& note, const AttachmentMap& media, const InlineAttachmentMap& inlineAttachments = {});

// The text as `text` inlines in `style`, with every "#name" that starts at a word boundary as a `tag` inline.
Inlines splitTags(std::string_view text, Style style);

// The note a link target names ("notes://showNote?identifier=", "mobilenotes://showNote?identifier="
// or "applenotes:note/" followed by its identifier), holding only the identifier.
std::optional<NoteRef> noteRef(std::string_view from);

// The text of the inlines: tags as "#name", attachments as nothing.
std::string plain(const Inlines& inlines);

// The heading level of a bold line in one size, as the size shows it: 1 within 1.5 points of a title's
// size, 2 within 1.5 points of a heading's.
std::optional<int64_t> headingLevelForSize(double pointSize);

// Code as a code block holds it: its lines as they stand, indentation and inner blank lines kept,
// without the blank lines before the first line and after the last line that hold more than white
// space; empty when no line does.
std::string codeText(std::string_view code);

}  // namespace BlockBuilder
}  // namespace velloran
