#pragma once

#include <functional>
#include <string>

#include "NoteKitCore/Document/VelloranError.h"

namespace velloran {

// "CODE: message" of the VelloranError the action throws, or "no failure".
inline std::string failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const VelloranError& error) {
        return error.description();
    }
    return "no failure";
}

// Asked when needed: the error is a static of another file, not ready while statics are made.
inline std::string conflictText() { return VelloranError::conflict.description(); }

}  // namespace velloran
