#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velloran {

// JSON text without spaces, object members in key order; bytes that are not UTF-8 become U+FFFD, so
// writing never fails.
std::string compactJSON(const nlohmann::json& value);

}  // namespace velloran
