#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velloran::Gzip {

// Far above any real note; a damaged or hostile body must not exhaust memory.
inline constexpr size_t maxInflatedSize = size_t{64} << 20;

// The inflated bytes when the input starts with the gzip magic bytes, else the input unchanged.
// Throws READ_FAILED.
std::vector<uint8_t> decompress(std::span<const uint8_t> input);

// Inflates with zlib, streaming, with the given window bits, failing when the output passes maxInflatedSize.
std::vector<uint8_t> inflate(std::span<const uint8_t> input, int windowBits);

}  // namespace velloran::Gzip
