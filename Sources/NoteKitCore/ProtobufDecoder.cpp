/*
 * Turns a gzip-compressed note body into its text and attribute runs. noteFromGzip inflates the
 * blob, goes down through field 2 and then field 3 to the note message, and there takes the text
 * from field 2 and one run from each length-delimited field 5. fieldsOf parses every level, and
 * the bytes of a nested message are moved out of the parent's field, so each can be read only
 * once. A malformed message throws, while an absent attribute falls back to a default or stays
 * unset.
 */
#include "NoteKitCore/ProtobufDecoder.h"

#include <bit>
#include <limits>

#include "NoteKitCore/Gzip.h"
#include "NoteKitCore/ProtoReader.h"
#include "NoteKitCore/VelloranError.h"
#include "Platform/Unicode.h"

namespace velloran::ProtobufDecoder {

namespace {

using Fields = std::vector<ProtoField>;

Fields fieldsOf(std::vector<uint8_t> message) { return ProtoReader(std::move(message)).fields(); }

// Only the first field with a number counts for an attribute, whatever its kind.
ProtoField* first(Fields& fields, uint64_t number) {
    // If that first field is of the wrong kind, callers treat the attribute as absent even when a
    // fitting one follows.
    for (ProtoField& field : fields)
        if (field.number == number) return &field;
    return nullptr;
}

// Path messages: the first field with the number that is length-delimited.
ProtoField* firstBytes(Fields& fields, uint64_t number) {
    // Unlike first, this passes over a varint with the same number and goes on looking.
    for (ProtoField& field : fields)
        if (field.number == number && field.bytes) return &field;
    return nullptr;
}

std::optional<std::string> utf8(const ProtoField* field) {
    if (!field || !field->bytes) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(field->bytes->data()), field->bytes->size());
    // Malformed text counts as absent and does not fail the decoding.
    if (!Unicode::isValidUTF8(text)) return std::nullopt;
    return std::string(text);
}

// Values of 2^63 or more saturate rather than turn negative.
int64_t integer(uint64_t value) {
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // 2^63 becomes 2^63 - 1; a plain cast would give the most negative number.
    return static_cast<int64_t>(value > max ? max : value);
}

std::optional<int64_t> integer(const ProtoField* field) {
    if (!field || !field->varint) return std::nullopt;
    return integer(*field->varint);
}

void readParagraphStyle(std::vector<uint8_t> message, ParsedRun& run) {
    Fields style = fieldsOf(std::move(message));
    // All ones is the varint form of -1. It has to be caught before integer, which would saturate
    // it to 2^63 - 1 and set a huge style number; here styleType keeps its initial value.
    if (const ProtoField* type = first(style, 1); type && type->varint && *type->varint != ~uint64_t{0})
        run.styleType = integer(*type->varint);
    run.indent = integer(first(style, 4)).value_or(0);
    if (ProtoField* checklist = first(style, 5); checklist && checklist->bytes) {
        Fields check = fieldsOf(std::move(*checklist->bytes));
        // Set whenever the checklist message is present, to 0 if it lacks field 2. Without the
        // message the member is left alone, which keeps an open item distinct from a paragraph
        // that is no checklist item.
        run.checklistDone = integer(first(check, 2)).value_or(0);
    }
    run.blockQuote = integer(first(style, 8));
}

void readFont(std::vector<uint8_t> message, ParsedRun& run) {
    Fields font = fieldsOf(std::move(message));
    run.fontName = utf8(first(font, 1));
    // The four bytes are the bit pattern of a float, not a number to convert: 0x41400000 is 12.0.
    if (const ProtoField* size = first(font, 2); size && size->fixed32)
        run.pointSize = static_cast<double>(std::bit_cast<float>(*size->fixed32));
}

ParsedRun decodeRunMessage(std::vector<uint8_t> message) {
    Fields fields = fieldsOf(std::move(message));
    ParsedRun run;
    run.length = integer(first(fields, 1)).value_or(0);
    if (ProtoField* style = first(fields, 2); style && style->bytes) readParagraphStyle(std::move(*style->bytes), run);
    if (ProtoField* font = first(fields, 3); font && font->bytes) readFont(std::move(*font->bytes), run);
    run.fontWeight = integer(first(fields, 5));
    const ProtoField* underline = first(fields, 6);
    // Absent, zero or not a varint all mean false; any other value means true.
    run.underlined = underline && underline->varint && *underline->varint != 0;
    const ProtoField* strike = first(fields, 7);
    run.strikethrough = strike && strike->varint && *strike->varint != 0;
    run.link = utf8(first(fields, 9));
    if (ProtoField* info = first(fields, 12); info && info->bytes) {
        Fields attachment = fieldsOf(std::move(*info->bytes));
        run.attachmentID = utf8(first(attachment, 1));
        run.attachmentUTI = utf8(first(attachment, 2));
    }
    return run;
}

}  // namespace

ParsedRun decodeRun(std::span<const uint8_t> message) { return decodeRunMessage({message.begin(), message.end()}); }

ParsedNote noteFromGzip(std::span<const uint8_t> blob) {
    Fields top = fieldsOf(Gzip::decompress(blob));
    ProtoField* document = firstBytes(top, 2);
    if (!document) throw VelloranError::readFailed("笔记正文里没有 document");
    Fields documentFields = fieldsOf(std::move(*document->bytes));
    ProtoField* noteMessage = firstBytes(documentFields, 3);
    if (!noteMessage) throw VelloranError::readFailed("笔记正文里没有 note");
    Fields note = fieldsOf(std::move(*noteMessage->bytes));

    ParsedNote parsed;
    // Absent or malformed text leaves parsed.text as constructed, and the runs are still read.
    if (auto text = utf8(firstBytes(note, 2))) parsed.text = std::move(*text);
    // Stored order is kept. A run is decoded with a length but no start, so its place in the text
    // follows from the runs before it.
    for (ProtoField& field : note)
        if (field.number == 5 && field.bytes) parsed.runs.push_back(decodeRunMessage(std::move(*field.bytes)));
    return parsed;
}

}  // namespace velloran::ProtobufDecoder
