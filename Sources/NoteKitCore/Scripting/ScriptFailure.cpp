/*
 * Classifies a failed run's error text by substring search, so a match anywhere in it counts; only
 * the English wording is searched in lowercase.
 */
#include "NoteKitCore/Scripting/ScriptFailure.h"

#include "Platform/Unicode.h"

namespace velloran::ScriptFailure {

bool automationRefused(std::string_view standardError, Wording wording) {
    if (standardError.find("-1743") != std::string_view::npos) return true;
    if (Unicode::lowercased(standardError).find("not authorized") != std::string::npos) return true;
    return wording == Wording::any && standardError.find("不允许") != std::string_view::npos;
}

}  // namespace velloran::ScriptFailure
