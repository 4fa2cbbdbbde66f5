#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IPC/IPCResult.h"
#include "NoteKitCore/Document/MarkdownExporter.h"
#include "NoteKitCore/Document/NoteDocument.h"
#include "NoteKitCore/Store/StoredNote.h"

// How a note is sent back over the socket: its metadata, and its body in one of five formats, cut to
// the body limit.
namespace velloran::NoteRendering {

inline constexpr std::string_view lockedNotice = "这条笔记有密码，只返回元数据。";

// The blocks as Markdown, each image written with its attachment identifier as its path.
MarkdownExport markdown(const Blocks& blocks);

// The metadata alone: no snippet, body, format, notice or channel.
IPCNote metadataNote(const NoteMeta& meta);

// The format word in lower case, "markdown" when absent: "md" or "markdown", "html", "text" or "json";
// any other fails with INVALID_ARGUMENT. Requests check it before they look for the note, so that a
// wrong word is told whatever the note.
std::string formatWord(const std::optional<std::string>& format);

// The note in the format formatWord() takes. A locked note gets no body. A body over the limit is read
// in parts of whole blocks (BodyParts), each within the limit: the body is the part `part`, counted from
// 1, and a notice names the parts; `truncated` while more follow. A JSON part says which it is in the keys
// "part" and "parts". INVALID_ARGUMENT for a part the body does not have.
IPCNote render(const NoteDoc& document, const std::optional<std::string>& format, int64_t part = 1);

// Notes read for a request, to be decoded and rendered once the service lock is given back: neither needs
// anything it guards, and for a long note each takes about as long as reading it.
struct ReadNotes {
    std::vector<StoredNote> notes;
    std::optional<std::string> format;
    bool list = false;  // answered as `notes`, else the one document as `note`
    // Given to the one note unless its rendering gives it a notice of its own.
    std::optional<std::string> notice;
    int64_t part = 1;  // of the one note's body
};

// The result that answers with the notes, each decoded and rendered as render() says. Stops with
// RequestStop::clientGone() once the request's client has gone.
IPCResult rendered(ReadNotes read);

// The longest prefix of at most `maxBytes` bytes that does not split a UTF-8 sequence.
std::string utf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace velloran::NoteRendering
