/*
 * Writes JSON on one line; indent -1 disables pretty-printing.
 */
#include "Platform/CompactJSON.h"

namespace velloran {

std::string compactJSON(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velloran
