#include "Platform/Permissions.h"

#include <limits>

namespace velloran {

double UnservedPermissions::secondsSinceLastInputEvent() const { return std::numeric_limits<double>::infinity(); }

}  // namespace velloran
