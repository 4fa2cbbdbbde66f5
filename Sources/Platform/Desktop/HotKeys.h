#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace velloran {

// The modifier bits a hot key is registered with, as the platform's hot-key service numbers them: not
// the event flags of a key press.
namespace HotKeyModifiers {
inline constexpr uint32_t command = 0x0100;
inline constexpr uint32_t shift = 0x0200;
inline constexpr uint32_t option = 0x0800;
inline constexpr uint32_t control = 0x1000;
inline constexpr uint32_t all = command | shift | option | control;

// The event flags (EventFlags) of a key press that holds exactly these modifiers.
uint64_t eventFlags(uint32_t modifiers);
}  // namespace HotKeyModifiers

// A registered global hot key; unregistered when this object goes.
class HotKeyRegistration {
public:
    virtual ~HotKeyRegistration() = default;
};

// Key combinations that reach this application whichever application is active.
class HotKeys {
public:
    virtual ~HotKeys() = default;
    // `modifiers` in HotKeyModifiers bits. `pressed` runs on the main loop. None when the combination
    // cannot be registered: taken by another application, or reserved by the system.
    virtual std::unique_ptr<HotKeyRegistration> registerHotKey(uint16_t keyCode, uint32_t modifiers,
                                                               std::function<void()> pressed) = 0;
};

// No session: no key reaches this application from elsewhere.
class UnservedHotKeys : public HotKeys {
public:
    std::unique_ptr<HotKeyRegistration> registerHotKey(uint16_t, uint32_t, std::function<void()>) override {
        return nullptr;
    }
};

}  // namespace velloran
