#include "NoteKitCore/Document/ProtobufDecoder.h"

#include <bit>
#include <limits>

#include "NoteKitCore/Document/Gzip.h"
#include "NoteKitCore/Document/ProtoReader.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Unicode.h"

namespace velloran::ProtobufDecoder {

namespace {

using Bytes = std::span<const uint8_t>;

// Hands `take` the first field of each number below 64, whatever its kind: only the first counts for an
// attribute. The whole message is read, so damage anywhere in it fails the read; callers read the
// sub-messages they keep afterwards, so that the outer damage is what fails first.
template <typename Take>
void eachFirstField(Bytes message, Take take) {
    uint64_t seen = 0;
    ProtoReader reader(message);
    while (auto field = reader.nextField()) {
        if (field->number >= 64) continue;
        uint64_t bit = uint64_t{1} << field->number;
        if (seen & bit) continue;
        seen |= bit;
        take(*field);
    }
}

// Path messages: the first field with the number that is length-delimited.
std::optional<Bytes> firstBytes(Bytes message, uint64_t number) {
    std::optional<Bytes> found;
    ProtoReader reader(message);
    while (auto field = reader.nextField())
        if (!found && field->number == number && field->type == ProtoWireType::bytes) found = field->bytes;
    return found;
}

std::optional<std::string> utf8(std::optional<Bytes> bytes) {
    if (!bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!Unicode::isValidUTF8(text)) return std::nullopt;
    return std::string(text);
}

// Values of 2^63 or more saturate rather than turn negative.
int64_t integer(uint64_t value) {
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(value > max ? max : value);
}

// The readers below fill a blank run, so an attribute that is absent keeps its blank value.
void readParagraphStyle(Bytes message, ParsedRun& run) {
    std::optional<Bytes> checklist;
    eachFirstField(message, [&](const ProtoFieldView& field) {
        bool isVarint = field.type == ProtoWireType::varint;
        switch (field.number) {
            case 1:
                if (isVarint && field.value != ~uint64_t{0}) run.styleType = integer(field.value);
                break;
            case 4:
                if (isVarint) run.indent = integer(field.value);
                break;
            case 5:
                if (field.type == ProtoWireType::bytes) checklist = field.bytes;
                break;
            case 8:
                if (isVarint) run.blockQuote = integer(field.value);
                break;
            default: break;
        }
    });
    if (!checklist) return;
    run.checklistDone = 0;
    eachFirstField(*checklist, [&](const ProtoFieldView& field) {
        if (field.number == 2 && field.type == ProtoWireType::varint) run.checklistDone = integer(field.value);
    });
}

void readFont(Bytes message, ParsedRun& run) {
    eachFirstField(message, [&](const ProtoFieldView& field) {
        if (field.number == 1 && field.type == ProtoWireType::bytes) run.fontName = utf8(field.bytes);
        if (field.number == 2 && field.type == ProtoWireType::fixed32)
            run.pointSize = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(field.value)));
    });
}

void readAttachment(Bytes message, ParsedRun& run) {
    eachFirstField(message, [&](const ProtoFieldView& field) {
        if (field.type != ProtoWireType::bytes) return;
        if (field.number == 1) run.attachmentID = utf8(field.bytes);
        if (field.number == 2) run.attachmentUTI = utf8(field.bytes);
    });
}

// Fills a run made in place, which spares moving each run into the note.
void readRun(Bytes message, ParsedRun& run) {
    std::optional<Bytes> style, font, link, attachment;
    eachFirstField(message, [&](const ProtoFieldView& field) {
        bool isVarint = field.type == ProtoWireType::varint, isBytes = field.type == ProtoWireType::bytes;
        switch (field.number) {
            case 1:
                if (isVarint) run.length = integer(field.value);
                break;
            case 2:
                if (isBytes) style = field.bytes;
                break;
            case 3:
                if (isBytes) font = field.bytes;
                break;
            case 5:
                if (isVarint) run.fontWeight = integer(field.value);
                break;
            case 6:
                if (isVarint) run.underlined = field.value != 0;
                break;
            case 7:
                if (isVarint) run.strikethrough = field.value != 0;
                break;
            case 9:
                if (isBytes) link = field.bytes;
                break;
            case 12:
                if (isBytes) attachment = field.bytes;
                break;
            default: break;
        }
    });
    if (style) readParagraphStyle(*style, run);
    if (font) readFont(*font, run);
    if (link) run.link = utf8(*link);
    if (attachment) readAttachment(*attachment, run);
}

}  // namespace

ParsedRun decodeRun(std::span<const uint8_t> message) {
    ParsedRun run;
    readRun(message, run);
    return run;
}

ParsedNote note(std::span<const uint8_t> blob) {
    std::vector<uint8_t> body = Gzip::decompress(blob);
    auto document = firstBytes(body, 2);
    if (!document) throw VelloranError::readFailed("笔记正文里没有 document");
    auto noteMessage = firstBytes(*document, 3);
    if (!noteMessage) throw VelloranError::readFailed("笔记正文里没有 note");

    // The whole note message is read before any run is decoded, so its own damage is what fails first;
    // the run messages are decoded in a second pass, and fail there when they are damaged.
    std::optional<Bytes> text;
    size_t runCount = 0;
    ProtoReader reader(*noteMessage);
    while (auto field = reader.nextField()) {
        if (field->type != ProtoWireType::bytes) continue;
        if (field->number == 2 && !text) text = field->bytes;
        if (field->number == 5) ++runCount;
    }

    ParsedNote parsed;
    if (auto decoded = utf8(text)) parsed.text = std::move(*decoded);
    // Each run starts as a copy of a blank run, which costs less than clearing its whole storage as a new
    // run does, and is filled while it is still in the cache.
    static const ParsedRun blank;
    parsed.runs.reserve(runCount);
    ProtoReader runs(*noteMessage);
    while (auto field = runs.nextField()) {
        if (field->number == 5 && field->type == ProtoWireType::bytes)
            readRun(field->bytes, parsed.runs.emplace_back(blank));
    }
    return parsed;
}

}  // namespace velloran::ProtobufDecoder
