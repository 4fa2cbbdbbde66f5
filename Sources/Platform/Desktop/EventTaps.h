#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velloran {

// A key-down event as a tap sees it, before the key window does.
struct TappedKey {
    uint16_t keyCode = 0;
    uint64_t flags = 0;
    int64_t userData = 0;  // the event source's user-data field
    // The text the key types when it types what no key code says (key code 0), as the event carries it.
    std::u16string characters;
};

enum class TapVerdict { pass, swallow };

// An installed tap; removed when this object goes.
class EventTap {
public:
    virtual ~EventTap() = default;
    virtual void enable() = 0;
};

// Taps on the input events of the logged-in user. The key handler runs on the main loop and must answer
// quickly: a tap that does not is disabled by the system, which then says so through `disabled`, and
// the key passes.
class EventTaps {
public:
    struct Handlers {
        std::function<TapVerdict(const TappedKey&)> keyDown;
        std::function<void()> disabled;
        // Right after `keyDown` swallowed the key, where the system can tell: the answer came too late
        // and the key went on all the same.
        std::function<void(const TappedKey&)> passedLate;
    };

    virtual ~EventTaps() = default;
    // A tap on key-down events at the head of the taps; none when it cannot be made.
    virtual std::unique_ptr<EventTap> tapKeyDowns(Handlers handlers) = 0;
};

// No session: no event stream to tap.
class UnservedEventTaps : public EventTaps {
public:
    std::unique_ptr<EventTap> tapKeyDowns(Handlers) override { return nullptr; }
};

}  // namespace velloran
