#pragma once

#include <string_view>

// What the standard error of a failed script run says about why it failed.
namespace velloran::ScriptFailure {

enum class Wording {
    any,          // "-1743", "not authorized" in any letter case, or "不允许"
    englishOnly,  // without the Chinese wording, as the attachment count tells it
};

// Whether Notes refused to be controlled by this process.
bool automationRefused(std::string_view standardError, Wording wording = Wording::any);

}  // namespace velloran::ScriptFailure
