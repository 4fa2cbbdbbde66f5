#pragma once

#include <string>

namespace velloran::WebURL {

// True when the text parses as a URL whose scheme, in any letter case, is http or https.
bool isHTTP(const std::string& text);

}  // namespace velloran::WebURL
