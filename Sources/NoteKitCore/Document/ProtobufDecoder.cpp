#include "NoteKitCore/Document/ProtobufDecoder.h"

#include <array>
#include <bit>
#include <limits>

#include "NoteKitCore/Document/Gzip.h"
#include "NoteKitCore/Document/ProtoReader.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Unicode.h"

namespace velloran::ProtobufDecoder {

namespace {

using Bytes = std::span<const uint8_t>;
using Field = std::optional<ProtoFieldView>;

// The first field of each number below `count`, whatever its kind: only the first counts for an
// attribute. The whole message is read, so damage anywhere in it fails the read.
template <size_t count>
std::array<Field, count> firstFields(Bytes message) {
    std::array<Field, count> out;
    ProtoReader reader(message);
    while (auto field = reader.nextField())
        if (field->number < count && !out[field->number]) out[field->number] = field;
    return out;
}

// Path messages: the first field with the number that is length-delimited.
std::optional<Bytes> firstBytes(Bytes message, uint64_t number) {
    std::optional<Bytes> found;
    ProtoReader reader(message);
    while (auto field = reader.nextField())
        if (!found && field->number == number && field->type == ProtoWireType::bytes) found = field->bytes;
    return found;
}

std::optional<uint64_t> varint(const Field& field) {
    if (!field || field->type != ProtoWireType::varint) return std::nullopt;
    return field->value;
}

std::optional<Bytes> bytes(const Field& field) {
    if (!field || field->type != ProtoWireType::bytes) return std::nullopt;
    return field->bytes;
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

std::optional<int64_t> integer(const Field& field) {
    auto value = varint(field);
    if (!value) return std::nullopt;
    return integer(*value);
}

void readParagraphStyle(Bytes message, ParsedRun& run) {
    auto style = firstFields<9>(message);
    if (auto type = varint(style[1]); type && *type != ~uint64_t{0}) run.styleType = integer(*type);
    run.indent = integer(style[4]).value_or(0);
    if (auto checklist = bytes(style[5])) run.checklistDone = integer(firstFields<3>(*checklist)[2]).value_or(0);
    run.blockQuote = integer(style[8]);
}

void readFont(Bytes message, ParsedRun& run) {
    auto font = firstFields<3>(message);
    run.fontName = utf8(bytes(font[1]));
    if (font[2] && font[2]->type == ProtoWireType::fixed32)
        run.pointSize = static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(font[2]->value)));
}

}  // namespace

ParsedRun decodeRun(std::span<const uint8_t> message) {
    auto fields = firstFields<13>(message);
    ParsedRun run;
    run.length = integer(fields[1]).value_or(0);
    if (auto style = bytes(fields[2])) readParagraphStyle(*style, run);
    if (auto font = bytes(fields[3])) readFont(*font, run);
    run.fontWeight = integer(fields[5]);
    run.underlined = varint(fields[6]).value_or(0) != 0;
    run.strikethrough = varint(fields[7]).value_or(0) != 0;
    run.link = utf8(bytes(fields[9]));
    if (auto info = bytes(fields[12])) {
        auto attachment = firstFields<3>(*info);
        run.attachmentID = utf8(bytes(attachment[1]));
        run.attachmentUTI = utf8(bytes(attachment[2]));
    }
    return run;
}

ParsedNote note(std::span<const uint8_t> blob) {
    std::vector<uint8_t> body = Gzip::decompress(blob);
    auto document = firstBytes(body, 2);
    if (!document) throw VelloranError::readFailed("笔记正文里没有 document");
    auto noteMessage = firstBytes(*document, 3);
    if (!noteMessage) throw VelloranError::readFailed("笔记正文里没有 note");

    // The whole note message is read before any run is decoded, so its own damage is what fails first.
    std::optional<Bytes> text;
    std::vector<Bytes> runs;
    ProtoReader reader(*noteMessage);
    while (auto field = reader.nextField()) {
        if (field->type != ProtoWireType::bytes) continue;
        if (field->number == 2 && !text) text = field->bytes;
        if (field->number == 5) runs.push_back(field->bytes);
    }

    ParsedNote parsed;
    if (auto decoded = utf8(text)) parsed.text = std::move(*decoded);
    parsed.runs.reserve(runs.size());
    for (Bytes run : runs) parsed.runs.push_back(decodeRun(run));
    return parsed;
}

}  // namespace velloran::ProtobufDecoder
