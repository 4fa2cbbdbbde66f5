/*
 * Estimates tokens from byte length; adding one before halving rounds up, so 3 bytes give 2.
 */
#include "LLMKit/TokenEstimate.h"

namespace velloran::TokenEstimate {

int64_t count(std::string_view utf8) { return (static_cast<int64_t>(utf8.size()) + 1) / 2; }

}  // namespace velloran::TokenEstimate
