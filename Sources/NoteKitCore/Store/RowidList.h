#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velloran {

// Row ids as a JSON array, which json_each() turns into rows: a list of any length is then one argument
// of one statement.
inline std::string rowidList(std::span<const int64_t> rowids) {
    std::string out = "[";
    for (int64_t rowid : rowids) out += (out.size() > 1 ? "," : "") + std::to_string(rowid);
    return out + "]";
}

}  // namespace velloran
