/*
 * Splits one protobuf message into numbered fields without knowing its schema. fields reads a tag,
 * then the value its wire type calls for, until the bytes run out; a nested message comes back as
 * raw bytes for another reader. All reads share one position, and each checks what remains before
 * moving it.
 */
#include "NoteKitCore/ProtoReader.h"

#include "NoteKitCore/VelloranError.h"

namespace velloran {

namespace {

VelloranError truncated() { return VelloranError::readFailed("笔记正文被截断"); }

}  // namespace

uint64_t ProtoReader::varint() {
    uint64_t value = 0;
    // At most ten bytes, seven bits each, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300.
    for (int shift = 0; shift < 70; shift += 7) {
        if (position_ >= bytes_.size()) throw truncated();
        uint8_t byte = bytes_[position_++];
        // At shift 63 only the lowest bit still fits.
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    // Reached when the tenth byte still announces another.
    throw VelloranError::readFailed("笔记正文的整数过长");
}

const uint8_t* ProtoReader::skip(size_t width) {
    // The position never passes the size, so this subtraction cannot wrap, whereas adding a huge
    // width to the position could.
    if (bytes_.size() - position_ < width) throw truncated();
    const uint8_t* start = bytes_.data() + position_;
    position_ += width;
    return start;
}

std::vector<uint8_t> ProtoReader::fixed(size_t width) {
    const uint8_t* start = skip(width);
    return {start, start + width};
}

std::vector<ProtoField> ProtoReader::fields() {
    std::vector<ProtoField> out;
    while (position_ < bytes_.size()) {
        uint64_t tag = varint();
        // A tag is the number times 8 plus the wire type: 18 means field 2, type 2. Below 8 the
        // number would be 0.
        if (tag < 8) throw VelloranError::readFailed("笔记正文的字段编号不合法");
        ProtoField field{tag >> 3};
        switch (tag & 7) {
            case 0:
                field.varint = varint();
                break;
            case 1:
                skip(8);
                // Goes to the next tag without adding this field to the list.
                continue;
            case 2: {
                uint64_t length = varint();
                // Compared at 64 bits, before the length is narrowed to size_t.
                if (length > bytes_.size() - position_) throw truncated();
                field.bytes = fixed(static_cast<size_t>(length));
                break;
            }
            case 5: {
                const uint8_t* raw = skip(4);
                // Little-endian: 00 00 40 41 gives 0x41400000.
                field.fixed32 = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                                static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
                break;
            }
            default:
                throw VelloranError::readFailed("笔记正文有无法跳过的字段");
        }
        out.push_back(std::move(field));
    }
    return out;
}

}  // namespace velloran
