#pragma once

#include <string_view>

namespace velloran {

// Calls `each` with every word of a start option's list ("a,b,c"), empty words left out.
template <class Each>
void forEachCommaWord(std::string_view list, Each each) {
    while (!list.empty()) {
        auto comma = list.find(',');
        auto word = list.substr(0, comma);
        if (!word.empty()) each(word);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
}

}  // namespace velloran
