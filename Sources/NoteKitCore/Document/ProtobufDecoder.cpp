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

// The first field of each number below `count` (at most 64), whatever its kind: only the first counts
// for an attribute. The whole message is read, so damage anywhere in it fails the read, before any
// sub-message is looked at.
template <size_t count>
class FirstFields {
public:
    explicit FirstFields(Bytes message) {
        ProtoReader reader(message);
        while (auto field = reader.nextField()) {
            if (field->number >= count) continue;
            uint64_t bit = uint64_t{1} << field->number;
            if (seen_ & bit) continue;
            seen_ |= bit;
            fields_[field->number] = {field->type, field->value, field->bytes.data(), field->bytes.size()};
        }
    }

    std::optional<uint64_t> varint(size_t number) const {
        if (!has(number, ProtoWireType::varint)) return std::nullopt;
        return fields_[number].value;
    }
    std::optional<Bytes> bytes(size_t number) const {
        if (!has(number, ProtoWireType::bytes)) return std::nullopt;
        return Bytes(fields_[number].data, fields_[number].size);
    }
    std::optional<uint32_t> fixed32(size_t number) const {
        if (!has(number, ProtoWireType::fixed32)) return std::nullopt;
        return static_cast<uint32_t>(fields_[number].value);
    }

private:
    // Left uninitialised: a run message has a few of the numbers, and runs are many.
    struct Slot {
        ProtoWireType type;
        uint64_t value;
        const uint8_t* data;
        size_t size;
    };

    bool has(size_t number, ProtoWireType type) const {
        return (seen_ >> number & 1) != 0 && fields_[number].type == type;
    }

    uint64_t seen_ = 0;
    std::array<Slot, count> fields_;  // set where `seen_` has the field's bit
};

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

std::optional<int64_t> integer(std::optional<uint64_t> value) {
    if (!value) return std::nullopt;
    return integer(*value);
}

void readParagraphStyle(Bytes message, ParsedRun& run) {
    FirstFields<9> style(message);
    if (auto type = style.varint(1); type && *type != ~uint64_t{0}) run.styleType = integer(*type);
    run.indent = integer(style.varint(4)).value_or(0);
    if (auto checklist = style.bytes(5)) run.checklistDone = integer(FirstFields<3>(*checklist).varint(2)).value_or(0);
    run.blockQuote = integer(style.varint(8));
}

void readFont(Bytes message, ParsedRun& run) {
    FirstFields<3> font(message);
    run.fontName = utf8(font.bytes(1));
    if (auto size = font.fixed32(2)) run.pointSize = static_cast<double>(std::bit_cast<float>(*size));
}

// Fills a run made in place, which spares moving each run into the note.
void readRun(Bytes message, ParsedRun& run) {
    FirstFields<13> fields(message);
    run.length = integer(fields.varint(1)).value_or(0);
    if (auto style = fields.bytes(2)) readParagraphStyle(*style, run);
    if (auto font = fields.bytes(3)) readFont(*font, run);
    run.fontWeight = integer(fields.varint(5));
    run.underlined = fields.varint(6).value_or(0) != 0;
    run.strikethrough = fields.varint(7).value_or(0) != 0;
    run.link = utf8(fields.bytes(9));
    if (auto info = fields.bytes(12)) {
        FirstFields<3> attachment(*info);
        run.attachmentID = utf8(attachment.bytes(1));
        run.attachmentUTI = utf8(attachment.bytes(2));
    }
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
    // the runs are read in a second pass, which cannot fail.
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
    // Copies of a blank run, which cost less than clearing each run's whole storage as a new run does.
    static const ParsedRun blank;
    parsed.runs.resize(runCount, blank);
    auto run = parsed.runs.begin();
    ProtoReader runs(*noteMessage);
    while (auto field = runs.nextField())
        if (field->number == 5 && field->type == ProtoWireType::bytes) readRun(field->bytes, *run++);
    return parsed;
}

}  // namespace velloran::ProtobufDecoder
