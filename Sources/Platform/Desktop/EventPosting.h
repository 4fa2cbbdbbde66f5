#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// Modifier flags of an input event, as the platform's event flags carry them.
namespace EventFlags {
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
// The four above; other bits (caps lock, the numeric pad) are dropped by who compares modifiers.
inline constexpr uint64_t modifiers = 0x1e0000;
}  // namespace EventFlags

// One synthetic key event: a virtual key code of the US keyboard, going down or up, with its flags and
// the value of the event source's user-data field, by which a program recognises its own events; and
// the text it types when no key code says it, as a tapped key carried it.
struct PostedKey {
    uint16_t keyCode = 0;
    bool down = true;
    uint64_t flags = 0;
    int64_t userData = 0;
    std::u16string characters;
    bool operator==(const PostedKey&) const = default;
};

// One synthetic left-button event at a point of the screen, in the accessibility interface's
// coordinates, made from the source state that merges the user's and the hardware's events.
struct PostedClick {
    SessionPoint point;
    bool down = true;
    bool operator==(const PostedClick&) const = default;
};

// Posting synthetic input events. Whether this process may is asked of Permissions.
class EventPosting {
public:
    virtual ~EventPosting() = default;
    // To the process `pid`, or, without one, to the system's event stream (the key window). False when
    // the event could not be made or posted.
    virtual bool postKey(std::optional<int32_t> pid, const PostedKey& key) = 0;
    // To the system's event stream, which delivers it to whatever window is at the point.
    virtual bool postClick(const PostedClick& click) = 0;
};

// No session: there is no event stream to post to.
class UnservedEventPosting : public EventPosting {
public:
    bool postKey(std::optional<int32_t>, const PostedKey&) override { return false; }
    bool postClick(const PostedClick&) override { return false; }
};

}  // namespace velloran
