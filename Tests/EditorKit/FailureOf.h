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

}  // namespace velloran
