#include "NoteService/NoteRendering.h"

#include <algorithm>

#include "IPC/IPC.h"
#include "IPC/RequestStop.h"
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

// Room kept in a cut document for the keys that say what was left out.
constexpr size_t cutMarksRoom = 80;

size_t jsonSize(const Block& block) { return compactJSON(nlohmann::json(block)).size(); }

Inlines inlinesCut(const Inlines& inlines, size_t textBytes) {
    Inlines kept;
    for (const auto& item : inlines) {
        if (textBytes == 0) break;
        auto cutText = [&](auto part) {
            bool whole = part.text.size() <= textBytes;
            part.text = utf8Prefix(part.text, textBytes);
            textBytes -= part.text.size();
            if (!whole) textBytes = 0;
            // Made in place: GCC 12 at -O3 takes a moved-into variant for one of its other cases.
            if (!part.text.empty()) kept.emplace_back(std::in_place_type<decltype(part)>, std::move(part));
        };
        if (const auto* text = std::get_if<TextInline>(&item))
            cutText(*text);
        else if (const auto* link = std::get_if<LinkInline>(&item))
            cutText(*link);
        else
            kept.push_back(item);
    }
    return kept;
}

// The block with at most `textBytes` bytes of its text, cut at a character boundary: for headings,
// paragraphs and code, the kinds that are one run of text. None for the others, and when nothing is left.
std::optional<Block> cutInside(const Block& block, size_t textBytes) {
    if (const auto* heading = block.as<HeadingBlock>()) {
        auto inlines = inlinesCut(heading->inlines, textBytes);
        if (!inlines.empty()) return Block(HeadingBlock{heading->level, std::move(inlines)});
    } else if (const auto* paragraph = block.as<ParagraphBlock>()) {
        auto inlines = inlinesCut(paragraph->inlines, textBytes);
        if (!inlines.empty()) return Block(ParagraphBlock{std::move(inlines)});
    } else if (const auto* code = block.as<CodeBlock>()) {
        auto text = utf8Prefix(code->text, textBytes);
        if (!text.empty()) return Block(CodeBlock{std::move(text)});
    }
    return std::nullopt;
}

// As much of the block as takes at most `room` bytes of JSON, when it can be cut inside.
std::optional<Block> longestCut(const Block& block, size_t room) {
    std::optional<Block> best;
    // The text never takes more bytes than the block's JSON, and a longer text never takes fewer.
    size_t low = 1, high = std::min(room, jsonSize(block));
    while (low <= high) {
        size_t middle = low + (high - low) / 2;
        auto cut = cutInside(block, middle);
        if (cut && jsonSize(*cut) <= room) {
            best = std::move(cut);
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return best;
}

// A document over the limit keeps the blocks that fit whole and as much of the next as fits, cut inside
// at a character boundary: cut anywhere else it would be no JSON. It says that it was cut and how many
// blocks and characters of the note it leaves out.
IPCNote jsonNote(IPCNote note, const NoteDoc& document) {
    note.body = compactJSON(nlohmann::json(document));
    if (note.body->size() <= bodyLimit) return note;
    const size_t room = bodyLimit - cutMarksRoom;
    NoteDoc kept{document.meta, {}};
    // Blocks stand in the array one after the other, a comma between two.
    size_t size = compactJSON(nlohmann::json(kept)).size();
    size_t whole = 0;
    for (const auto& block : document.blocks) {
        size_t comma = kept.blocks.empty() ? 0 : 1;
        size_t grown = size + jsonSize(block) + comma;
        if (grown <= room) {
            size = grown;
            kept.blocks.push_back(block);
            ++whole;
            continue;
        }
        if (size + comma < room)
            if (auto cut = longestCut(block, room - size - comma)) kept.blocks.push_back(std::move(*cut));
        break;
    }
    nlohmann::json json = kept;
    json["truncated"] = true;
    json["omittedBlocks"] = document.blocks.size() - whole;
    json["omittedCharacters"] = Unicode::characterCount(NoteContent::plainText(document.blocks)) -
                                Unicode::characterCount(NoteContent::plainText(kept.blocks));
    note.body = compactJSON(json);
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

std::string formatWord(const std::optional<std::string>& format) {
    std::string word = format ? Unicode::lowercased(*format) : "markdown";
    if (word != "md" && word != "markdown" && word != "html" && word != "text" && word != "json")
        throw VelloranError::invalidArgument("format 只能是 md、markdown、html、text 或 json。");
    return word;
}

IPCNote render(const NoteDoc& document, const std::optional<std::string>& format) {
    IPCNote note = metadataNote(document.meta);
    std::string chosen = formatWord(format);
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
    } else {
        return jsonNote(std::move(note), document);
    }
    return truncate(std::move(note));
}

IPCResult rendered(ReadNotes read) {
    auto renderedNote = [&](StoredNote& stored) {
        NoteDoc document = std::move(stored).decoded();
        // Rendering a long note costs as much again as decoding it.
        RequestStop::check();
        return render(document, read.format);
    };
    IPCResult result;
    if (read.list) {
        result.notes.emplace();
        for (auto& stored : read.notes) result.notes->push_back(renderedNote(stored));
        return result;
    }
    IPCNote note = renderedNote(read.notes.at(0));
    if (read.notice && !note.notice) note.notice = read.notice;
    result.note = std::move(note);
    return result;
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
