/*
 * Builds a protobuf message by appending to one byte buffer; the field methods write a tag and
 * then the payload, and return the writer so calls can be chained. Lengths come before their
 * bytes, so a nested message has to be finished in its own writer before it is passed to
 * bytesField.
 */
#include "NotesSim/ProtoWriter.h"

namespace velloran {

ProtoWriter& ProtoWriter::varint(uint64_t value) {
    // Seven bits go out at a time, lowest first, with the top bit marking that more follow: 300
    // becomes AC 02.
    while (value >= 0x80) {
        bytes_.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    bytes_.push_back(static_cast<uint8_t>(value));
    return *this;
}

// Field 2 with wire type 2 gives 2 << 3 | 2 = 18.
ProtoWriter& ProtoWriter::tag(uint64_t number, uint8_t wireType) { return varint(number << 3 | wireType); }

ProtoWriter& ProtoWriter::raw(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ProtoWriter& ProtoWriter::varintField(uint64_t number, uint64_t value) {
    return tag(number, varintType).varint(value);
}

ProtoWriter& ProtoWriter::bytesField(uint64_t number, std::span<const uint8_t> bytes) {
    return tag(number, bytesType).varint(bytes.size()).raw(bytes);
}

ProtoWriter& ProtoWriter::bytesField(uint64_t number, std::string_view text) {
    return bytesField(number, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

ProtoWriter& ProtoWriter::fixed32Field(uint64_t number, uint32_t value) {
    tag(number, fixed32Type);
    // Shifting puts the lowest byte first whatever the host's byte order: 1 becomes 01 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

ProtoWriter& ProtoWriter::fixed64Field(uint64_t number, uint64_t value) {
    tag(number, fixed64Type);
    for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
}

}  // namespace velloran
