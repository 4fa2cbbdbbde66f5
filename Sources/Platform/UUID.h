#pragma once

#include <string>

namespace velloran {

// A new random (version 4) UUID in its 36-character upper-case text form.
std::string newUUIDString();

}  // namespace velloran
