#pragma once

#include <string>

#include "Platform/Desktop/AppleEvents.h"

namespace velloran {

// A note as Notes itself holds it: its name, its body as HTML, and whether it is password-protected or
// shared.
struct NativeOriginal {
    std::string title;
    std::string html;
    bool locked = false;
    bool shared = false;
    bool operator==(const NativeOriginal&) const = default;
};

// Reads a note from Notes with one Apple Event ("get every property of note id ‹scripting id›"), without
// a script. Blocks its thread until Notes answers, at most `timeout`; any thread may call it.
namespace NativeNoteReader {
inline constexpr Clock::Duration timeout = std::chrono::seconds(5);
// READ_FAILED when the send fails, Notes answers with an error number, or the answer lacks a property.
NativeOriginal original(AppleEvents& appleEvents, const std::string& scriptID);
}  // namespace NativeNoteReader

}  // namespace velloran
