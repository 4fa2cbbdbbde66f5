#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velloran {

// Writes protobuf wire format field by field, the inverse of ProtoReader. Raw tags and varints are
// open too, so tests can write damaged messages.
class ProtoWriter {
public:
    enum WireType : uint8_t { varintType = 0, fixed64Type = 1, bytesType = 2, fixed32Type = 5 };

    ProtoWriter& varint(uint64_t value);
    ProtoWriter& tag(uint64_t number, uint8_t wireType);
    ProtoWriter& raw(std::span<const uint8_t> bytes);

    ProtoWriter& varintField(uint64_t number, uint64_t value);
    ProtoWriter& bytesField(uint64_t number, std::span<const uint8_t> bytes);
    ProtoWriter& bytesField(uint64_t number, std::string_view text);
    ProtoWriter& fixed32Field(uint64_t number, uint32_t value);
    ProtoWriter& fixed64Field(uint64_t number, uint64_t value);

    const std::vector<uint8_t>& bytes() const& { return bytes_; }
    std::vector<uint8_t> bytes() && { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace velloran
