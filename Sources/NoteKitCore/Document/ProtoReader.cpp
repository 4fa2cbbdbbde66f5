/*
 * Holds the slower paths of the reader, for what the inline code in the header doesn't settle
 * itself: varints of several bytes, longer tags and lengths, fixed-width fields and bad input.
 * Both paths advance the same position_, so calls can be mixed freely and each goes on where the
 * last one stopped.
 */
#include "NoteKitCore/Document/ProtoReader.h"

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

namespace {

VelloranError truncated() { return VelloranError::readFailed("笔记正文被截断"); }

}  // namespace

uint64_t ProtoReader::longVarint() {
    uint64_t value = 0;
    // Seven bits per byte, lowest group first: 0x96 0x01 gives 22 + (1 << 7) = 150. Ten bytes are
    // the most a 64-bit value needs, so a tenth byte that still asks for more is an error.
    for (int shift = 0; shift < 70; shift += 7) {
        if (position_ >= bytes_.size()) throw truncated();
        uint8_t byte = bytes_[position_++];
        // At shift 63 only the lowest bit still fits.
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    throw VelloranError::readFailed("笔记正文的整数过长");
}

void ProtoReader::throwTruncated() { throw truncated(); }

std::optional<ProtoFieldView> ProtoReader::anyField() {
    while (position_ < bytes_.size()) {
        uint64_t tag = varint();
        // A tag below 8 means field number 0, which protobuf doesn't allow.
        if (tag < 8) throw VelloranError::readFailed("笔记正文的字段编号不合法");
        ProtoFieldView field{tag >> 3};
        switch (tag & 7) {
            case 0:
                field.value = varint();
                return field;
            case 1:
                // Steps over the 64-bit value and reads on; if it was the last field, the loop
                // ends and nothing is returned.
                fixed(8);
                continue;
            case 2: {
                uint64_t length = varint();
                field.type = ProtoWireType::bytes;
                field.bytes = fixed(static_cast<size_t>(length));
                return field;
            }
            case 5: {
                std::span<const uint8_t> raw = fixed(4);
                field.type = ProtoWireType::fixed32;
                // The four bytes are stored lowest first.
                field.value = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                              static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
                return field;
            }
            default:
                throw VelloranError::readFailed("笔记正文有无法跳过的字段");
        }
    }
    return std::nullopt;
}

std::vector<ProtoField> ProtoReader::fields() {
    std::vector<ProtoField> out;
    while (auto view = nextField()) {
        ProtoField& field = out.emplace_back(ProtoField{view->number});
        switch (view->type) {
            case ProtoWireType::varint: field.varint = view->value; break;
            // An empty payload still sets the member, to an empty vector, so it differs from an
            // absent one.
            case ProtoWireType::bytes: field.bytes.emplace(view->bytes.begin(), view->bytes.end()); break;
            case ProtoWireType::fixed32: field.fixed32 = static_cast<uint32_t>(view->value); break;
        }
    }
    return out;
}

}  // namespace velloran
