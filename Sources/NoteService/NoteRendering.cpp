/*
 * Turns stored notes into the results sent back over the socket. rendered() decodes each note and
 * passes it to render(), which writes the whole body once and, only when that is over the limit,
 * has BodyParts split the blocks and renders the part asked for. What a format cannot carry, or
 * what had to be left out, is gathered in the note's `lossy` list. The code shares no state
 * between calls, so it can run without the service lock.
 */
#include "NoteService/NoteRendering.h"

#include <algorithm>

#include "IPC/IPC.h"
#include "IPC/RequestStop.h"
#include "NoteService/BodyParts.h"
#include "NoteKitCore/Document/NoteContent.h"
#include "NoteKitCore/Document/NoteDocumentJSON.h"
#include "NoteKitCore/Document/NotesHTMLWriter.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/CompactJSON.h"
#include "Platform/SharedFields.h"
#include "Platform/Unicode.h"

namespace velloran::NoteRendering {

namespace {

// Continuation bytes have the top bits 10: in “中” (E4 B8 AD), B8 and AD give 0x80 under the mask,
// while the lead byte E4 gives 0xC0.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The longest UTF-8 sequence is four bytes, so a boundary is at most three bytes back.
constexpr size_t longestBackOff = 3;

constexpr auto bodyLimit = static_cast<size_t>(IPC::bodyLimit);

// Room kept in a JSON part for the keys that say which part it is.
constexpr size_t partMarksRoom = 80;

struct Body {
    std::string text;
    std::vector<std::string> lossy;
};

// The blocks of the document as a body in the format.
Body bodyOf(const std::string& format, const NoteDoc& document, const Blocks& blocks) {
    if (format == "md" || format == "markdown") {
        auto exported = markdown(blocks);
        return {std::move(exported.markdown), std::move(exported.lossy)};
    }
    if (format == "html") return {NotesHTMLWriter::document(blocks, NotesHTMLWriter::Links::webAndMail), {}};
    if (format == "text") return {NoteContent::plainText(blocks), {}};
    // The metadata goes in with whatever blocks are given, so each part of a JSON body is a
    // complete document of its own.
    return {compactJSON(nlohmann::json(NoteDoc{document.meta, blocks})), {}};
}

// A picture whose data alone is more than a part of HTML holds is written as the path of its file: the
// paragraph in its place, and what the reader of the part holding it is told.
struct PicturePath {
    Block paragraph;
    std::string notice;
};

// Goes down into quotes, so a large picture inside one is replaced too. Order and nesting stay as
// they were, and `paths` collects one entry for each picture replaced.
Blocks withLargePicturesAsPaths(const Blocks& blocks, std::vector<PicturePath>& paths) {
    Blocks out;
    for (const auto& block : blocks) {
        if (const auto* quote = block.as<QuoteBlock>()) {
            out.emplace_back(QuoteBlock{withLargePicturesAsPaths(quote->blocks, paths)});
            continue;
        }
        const auto* image = block.as<ImageBlock>();
        // Measured as the HTML the block becomes, not as the size of the picture file.
        if (!image || NotesHTMLWriter::html({block}).size() <= bodyLimit) {
            out.push_back(block);
            continue;
        }
        const Attachment& attachment = *image->attachment;
        std::string path = attachment.filePath.value_or("");
        // Without a file name the last part of the path serves: "a/b.png" gives "b.png". With no
        // slash, rfind() gives npos, and npos + 1 wraps to 0, so the whole path is taken.
        std::string name = attachment.filename.value_or(path.substr(path.rfind('/') + 1));
        out.emplace_back(ParagraphBlock{{LinkInline{"图片", "file://" + path}}});
        paths.push_back({out.back(), "图片“" + name + "”的数据超过 " + std::to_string(bodyLimit) +
                                         " 字节，一部分正文放不下，只写了它的文件路径"});
    }
    return out;
}

// Compares by value and looks inside quotes, since the paragraph that stands for a picture may be
// nested in one.
bool holds(const Blocks& blocks, const Block& wanted) {
    return std::any_of(blocks.begin(), blocks.end(), [&](const Block& block) {
        const auto* quote = block.as<QuoteBlock>();
        return block == wanted || (quote && holds(quote->blocks, wanted));
    });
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

IPCNote render(const NoteDoc& document, const std::optional<std::string>& format, int64_t part) {
    IPCNote note = metadataNote(document.meta);
    std::string chosen = formatWord(format);
    note.format = chosen;
    if (part < 1) throw VelloranError::invalidArgument("part 从 1 数起（收到 " + std::to_string(part) + "）。");
    // Comes before the body is touched, so a locked note answers any part from 1 up with its
    // metadata and the notice.
    if (document.meta.isLocked) {
        note.body = "";
        note.lossy = {std::string(lockedNotice)};
        return note;
    }
    // Rendered whole first to learn its size; a body that fits is used as it is and not rendered
    // again.
    Body whole = bodyOf(chosen, document, document.blocks);
    std::vector<Blocks> parts{document.blocks};
    std::vector<PicturePath> paths;
    const bool json = chosen == "json";
    const bool over = whole.text.size() > bodyLimit;
    if (over) {
        Blocks blocks = chosen == "html" ? withLargePicturesAsPaths(document.blocks, paths) : document.blocks;
        // The splitter measures candidate blocks by rendering them in the chosen format, so markup
        // and JSON escaping count towards the limit.
        auto size = [&](const Blocks& some) { return bodyOf(chosen, document, some).text.size(); };
        // The "part" and "parts" keys are added to a JSON part only after the split, so their room
        // is set aside here.
        parts = BodyParts::split(blocks, size, json ? bodyLimit - partMarksRoom : bodyLimit);
    }
    if (static_cast<size_t>(part) > parts.size())
        throw VelloranError::invalidArgument("这条笔记的正文只有 " + std::to_string(parts.size()) + " 部分（收到 part " +
                                             std::to_string(part) + "）。");
    const auto index = static_cast<size_t>(part);
    const Blocks& chosenBlocks = parts[index - 1];
    Body body = over ? bodyOf(chosen, document, chosenBlocks) : std::move(whole);
    // Each part tells only of the pictures it holds itself.
    for (const auto& path : paths)
        if (holds(chosenBlocks, path.paragraph)) note.lossy.push_back(path.notice);
    note.lossy.insert(note.lossy.end(), body.lossy.begin(), body.lossy.end());
    if (json && parts.size() > 1) {
        auto marked = nlohmann::json::parse(body.text);
        marked["part"] = index;
        marked["parts"] = parts.size();
        body.text = compactJSON(marked);
    }
    note.body = std::move(body.text);
    if (parts.size() > 1) {
        // Of three parts, 1 and 2 are marked truncated and 3 is not.
        note.truncated = index < parts.size();
        note.notice = IPC::partNotice(part, static_cast<int64_t>(parts.size()));
    }
    // What could not be cut into blocks that fit keeps its start, as a last resort: a JSON body whole,
    // for a JSON document cut short is none.
    if (note.body->size() > bodyLimit && !json) {
        note.body = utf8Prefix(*note.body, bodyLimit);
        note.lossy.push_back("有一段内容超过 " + std::to_string(bodyLimit) + " 字节又分不开，只输出了它的开头");
        // With several parts, the notice and the truncated mark set above stay, for they say how
        // to read on.
        if (parts.size() == 1) {
            note.truncated = true;
            note.notice = "正文超过 " + std::to_string(bodyLimit) + " 字节，只输出了开头。";
        }
    }
    return note;
}

IPCResult rendered(ReadNotes read) {
    // Decoding consumes the stored note, so each can be rendered only once; that is why rendered()
    // takes its ReadNotes by value.
    auto renderedNote = [&](StoredNote& stored) {
        NoteDoc document = std::move(stored).decoded();
        // Rendering a long note costs as much again as decoding it.
        RequestStop::check();
        return render(document, read.format, read.part);
    };
    IPCResult result;
    if (read.list) {
        result.notes.emplace();
        for (auto& stored : read.notes) result.notes->push_back(renderedNote(stored));
        return result;
    }
    // With `list` false there must be a note: at() throws on an empty vector.
    IPCNote note = renderedNote(read.notes.at(0));
    if (read.notice && !note.notice) note.notice = read.notice;
    result.note = std::move(note);
    return result;
}

// Steps back from the limit to the start of the sequence it would split. For "a中" (61 E4 B8 AD)
// and a limit of 3, the cut moves from AD over B8 to E4, at 1, and "a" is returned.
std::string utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    size_t cut = maxBytes;
    // text[cut] is the first byte left out, and it exists because the text is longer than
    // maxBytes.
    for (size_t step = 0; cut > 0 && step < longestBackOff && isContinuationByte(text[cut]); ++step) --cut;
    if (isContinuationByte(text[cut])) cut = maxBytes;  // not UTF-8 here anyway: no sequence to keep whole
    return std::string(text.substr(0, cut));
}

}  // namespace velloran::NoteRendering
