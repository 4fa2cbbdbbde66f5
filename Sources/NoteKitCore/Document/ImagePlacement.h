#pragma once

#include <string_view>

// Whether Markdown holds a picture that can be placed in a note: an image standing alone in a
// paragraph (possibly inside quotes) whose data URL or local file loads.
namespace velloran::ImagePlacement {

bool containsImages(std::string_view markdown);

}  // namespace velloran::ImagePlacement
