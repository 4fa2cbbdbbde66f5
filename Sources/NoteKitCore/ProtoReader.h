#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velloran {

// One field of a protobuf message; exactly one value member is set, chosen by the wire type.
struct ProtoField {
    uint64_t number = 0;
    std::optional<uint64_t> varint;
    std::optional<std::vector<uint8_t>> bytes;
    std::optional<uint32_t> fixed32;
};

// A schema-less reader of one protobuf message. Failures are READ_FAILED errors.
class ProtoReader {
public:
    explicit ProtoReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The fields from the read position to the end, in order; 64-bit fields are skipped.
    std::vector<ProtoField> fields();
    uint64_t varint();
    std::vector<uint8_t> fixed(size_t width);

private:
    // Moves past `width` bytes and returns where they start; throws when fewer remain.
    const uint8_t* skip(size_t width);

    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

}  // namespace velloran
