#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "EditorLogic/Shortcut.h"
#include "Platform/Desktop/HotKeys.h"
#include "Platform/TaskQueue.h"

namespace velloran {

// A shortcut that works while any application is in front: registered with the desktop's hot keys for
// as long as its owner keeps it. The actions are kept by id in one table for the whole process, so a
// press that arrives after its hot key was unregistered finds none and does nothing. Main thread only.
class GlobalHotKey {
public:
    using Handlers = std::map<uint32_t, std::function<void()>>;

    // "VLKY": what the platform's hot-key identifiers of this application are signed with.
    static constexpr uint32_t signature = 0x564C4B59;
    // The global quick-open shortcut, the one in use.
    static constexpr uint32_t quickOpenID = 1;

    // Registers the shortcut and sets `handlers[id]` to the action, which then runs as a later task of
    // `mainLoop` at each press. None when the desktop refuses the combination; nothing is kept then.
    static std::unique_ptr<GlobalHotKey> make(const Shortcut& shortcut, uint32_t id, std::function<void()> action,
                                              HotKeys& hotKeys, std::shared_ptr<Handlers> handlers, TaskQueue& mainLoop);
    // The shortcut's modifiers as the hot-key service numbers them.
    static uint32_t modifiers(const Shortcut& shortcut);

    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    uint32_t id() const { return id_; }
    bool isRegistered() const { return registration_ != nullptr; }
    // The owner's undoing of it: the registration released and the action removed from the table.
    void unregister();

private:
    GlobalHotKey(uint32_t id, std::weak_ptr<Handlers> handlers) : id_(id), handlers_(std::move(handlers)) {}

    uint32_t id_;
    std::weak_ptr<Handlers> handlers_;
    std::unique_ptr<HotKeyRegistration> registration_;
};

}  // namespace velloran
