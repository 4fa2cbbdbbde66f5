#include "NoteService/NoteRendering.h"

#include "IPC/IPC.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/NoteDocumentJSON.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/CompactJSON.h"
#include "Platform/SharedFields.h"
#include "Platform/Unicode.h"

namespace velloran::NoteRendering {

namespace {

bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The longest UTF-8 sequence is four bytes, so a boundary is at most three bytes back.
constexpr size_t longestBackOff = 3;

constexpr auto bodyLimit = static_cast<size_t>(IPC::bodyLimit);

IPCNote cut(IPCNote note) {
    note.truncated = true;
    note.notice = std::string(IPC::truncationNotice);
    return note;
}

// A document over the limit keeps the blocks that fit whole: cut anywhere else it would be no JSON.
IPCNote jsonNote(IPCNote note, const NoteDoc& document) {
    note.body = compactJSON(nlohmann::json(document));
    if (note.body->size() <= bodyLimit) return note;
    NoteDoc kept{document.meta, {}};
    // Blocks stand in the array one after the other, a comma between two.
    size_t size = compactJSON(nlohmann::json(kept)).size();
    for (const auto& block : document.blocks) {
        size_t grown = size + compactJSON(nlohmann::json(block)).size() + (kept.blocks.empty() ? 0 : 1);
        if (grown > bodyLimit) break;
        size = grown;
        kept.blocks.push_back(block);
    }
    note.body = compactJSON(nlohmann::json(kept));
    return cut(std::move(note));
}

}  // namespace

MarkdownExport markdown(const Blocks& blocks) {
    return MarkdownExporter::exportBlocks(blocks, [](const Attachment& attachment) { return attachment.identifier; });
}

IPCNote metadataNote(const NoteMeta& meta) {
    IPCNote note{.uuid = meta.ref.uuid, .scriptID = meta.ref.scriptID};
    SharedFields::copyNoteMeta(meta, note);
    return note;
}

IPCNote render(const NoteDoc& document, const std::optional<std::string>& format) {
    IPCNote note = metadataNote(document.meta);
    std::string chosen = format ? Unicode::lowercased(*format) : "markdown";
    note.format = chosen;
    if (document.meta.isLocked) {
        note.body = "";
        note.lossy = {std::string(lockedNotice)};
        return note;
    }
    if (chosen == "md" || chosen == "markdown") {
        auto exported = markdown(document.blocks);
        note.body = std::move(exported.markdown);
        note.lossy = std::move(exported.lossy);
    } else if (chosen == "html") {
        note.body = NotesHTMLWriter::document(document.blocks, NotesHTMLWriter::Links::webAndMail);
    } else if (chosen == "text") {
        note.body = NoteContent::plainText(document.blocks);
    } else if (chosen == "json") {
        return jsonNote(std::move(note), document);
    } else {
        throw VelloranError::invalidArgument("format 只能是 md、markdown、html、text 或 json。");
    }
    return truncate(std::move(note));
}

IPCNote truncate(IPCNote note) {
    if (!note.body || note.body->size() <= bodyLimit) return note;
    note.body = utf8Prefix(*note.body, bodyLimit);
    return cut(std::move(note));
}

std::string utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t cut = maxBytes;
    for (size_t step = 0; cut > 0 && step < longestBackOff && isContinuationByte(text[cut]); ++step) --cut;
    if (isContinuationByte(text[cut])) cut = maxBytes;  // not UTF-8 here anyway: no sequence to keep whole
    return std::string(text.substr(0, cut));
}

}  // namespace velloran::NoteRendering
