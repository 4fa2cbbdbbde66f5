/*
 * Runs a one-line AppleScript against Notes and reports whether it succeeded.
 */
#include "NoteKitCore/Scripting/AutomationPermissionProbe.h"

#include <algorithm>

#include "NoteKitCore/Scripting/ScriptProcess.h"

namespace velloran::AutomationPermissionProbe {

bool check(double timeout) {
    // NaN fails the comparison and so takes the lower limit; 60 becomes 5.
    double limited = timeout > 0.1 ? std::min(timeout, 5.0) : 0.1;  // a time-out that is no number too
    try {
        return ScriptProcess::run({"-e", "tell application \"Notes\" to count folders"}, limited).status == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace velloran::AutomationPermissionProbe
