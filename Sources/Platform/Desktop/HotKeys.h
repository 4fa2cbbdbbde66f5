#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace velloran {

// A registered global hot key; unregistered when this object goes.
class HotKeyRegistration {
public:
    virtual ~HotKeyRegistration() = default;
};

// Key combinations that reach this application whichever application is active.
class HotKeys {
public:
    virtual ~HotKeys() = default;
    // `pressed` runs on the main loop. None when the combination cannot be registered.
    virtual std::unique_ptr<HotKeyRegistration> registerHotKey(uint16_t keyCode, uint64_t modifiers,
                                                               std::function<void()> pressed) = 0;
};

// No session: no key reaches this application from elsewhere.
class UnservedHotKeys : public HotKeys {
public:
    std::unique_ptr<HotKeyRegistration> registerHotKey(uint16_t, uint64_t, std::function<void()>) override {
        return nullptr;
    }
};

}  // namespace velloran
