#pragma once

#include <cstdint>
#include <string_view>

// The one token measure of the system: half the UTF-8 byte count, rounded up. Estimates of several
// texts are sums of this count over each text, each rounded on its own.
namespace velloran::TokenEstimate {

int64_t count(std::string_view utf8);

}  // namespace velloran::TokenEstimate
