#pragma once

#include <string_view>

// The page's two files (page.html and page.js beside this header), built into the program so that
// the session serves them wherever it runs from.
namespace velloran::PageFiles {

extern const std::string_view html;
extern const std::string_view script;

}  // namespace velloran::PageFiles
