#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::Base64 {

std::string encode(const std::vector<uint8_t>& bytes);
// Standard alphabet with "=" padding; any other character, a line break included, fails the decoding.
std::optional<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace velloran::Base64
