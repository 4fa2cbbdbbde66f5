#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velloran {

// One field of a protobuf message; exactly one value member is set, chosen by the wire type.
struct ProtoField {
    uint64_t number = 0;
    std::optional<uint64_t> varint;
    std::optional<std::vector<uint8_t>> bytes;
    std::optional<uint32_t> fixed32;
};

// The wire types that carry a value; 64-bit fields are skipped.
enum class ProtoWireType : uint8_t { varint = 0, bytes = 2, fixed32 = 5 };

// One field as read in place: a length-delimited payload is a view into the message.
struct ProtoFieldView {
    uint64_t number = 0;
    ProtoWireType type = ProtoWireType::varint;
    uint64_t value = 0;  // of a varint or fixed32 field
    std::span<const uint8_t> bytes;
};

// A schema-less reader over the bytes of one protobuf message, which must outlive it. Failures are
// READ_FAILED errors.
class ProtoReader {
public:
    explicit ProtoReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // The next field from the read position, or nothing at the end of the message.
    std::optional<ProtoFieldView> nextField() {
        if (position_ >= bytes_.size()) return std::nullopt;
        // Tags and lengths below 128, one byte each, are what run messages are made of.
        uint8_t tag = bytes_[position_];
        if (tag >= 8 && tag < 0x80 && (tag & 7) != 1) {
            switch (tag & 7) {
                case 0:
                    ++position_;
                    return ProtoFieldView{uint64_t{tag} >> 3, ProtoWireType::varint, varint()};
                case 2:
                    if (position_ + 1 < bytes_.size() && bytes_[position_ + 1] < 0x80) {
                        size_t length = bytes_[position_ + 1];
                        position_ += 2;
                        return ProtoFieldView{uint64_t{tag} >> 3, ProtoWireType::bytes, 0, fixed(length)};
                    }
                    break;
                default: break;
            }
        }
        return anyField();
    }
    // The fields from the read position to the end, in order, their payloads copied out.
    std::vector<ProtoField> fields();
    uint64_t varint() {
        if (position_ < bytes_.size() && bytes_[position_] < 0x80) return bytes_[position_++];
        return longVarint();
    }
    // The next `width` bytes, in place; throws when fewer remain.
    std::span<const uint8_t> fixed(size_t width) {
        if (bytes_.size() - position_ < width) throwTruncated();
        std::span<const uint8_t> out = bytes_.subspan(position_, width);
        position_ += width;
        return out;
    }

private:
    std::optional<ProtoFieldView> anyField();
    uint64_t longVarint();
    [[noreturn]] static void throwTruncated();

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace velloran
