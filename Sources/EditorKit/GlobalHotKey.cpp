/*
 * Turns a shortcut into a system hot key whose press finds its action by id in a shared table and
 * queues it on the main loop.
 */
#include "EditorKit/GlobalHotKey.h"

namespace velloran {

uint32_t GlobalHotKey::modifiers(const Shortcut& shortcut) {
    uint32_t bits = 0;
    if (shortcut.command) bits |= HotKeyModifiers::command;
    if (shortcut.shift) bits |= HotKeyModifiers::shift;
    if (shortcut.option) bits |= HotKeyModifiers::option;
    if (shortcut.control) bits |= HotKeyModifiers::control;
    return bits;
}

std::unique_ptr<GlobalHotKey> GlobalHotKey::make(const Shortcut& shortcut, uint32_t id, std::function<void()> action,
                                                 HotKeys& hotKeys, std::shared_ptr<Handlers> handlers,
                                                 TaskQueue& mainLoop) {
    // Held weakly, so a registration does not keep the table alive, and a press after the table
    // has gone does nothing.
    std::weak_ptr<Handlers> weak = handlers;
    // The press only looks the action up; it runs later, never inside the delivery of the press.
    auto registration = hotKeys.registerHotKey(shortcut.keyCode, modifiers(shortcut), [weak, id, &mainLoop] {
        auto table = weak.lock();
        if (!table) return;
        auto found = table->find(id);
        if (found == table->end() || !found->second) return;
        mainLoop.async(found->second);
    });
    // Returning before the table is touched leaves an action already stored under this id in
    // place.
    if (!registration) return nullptr;
    std::unique_ptr<GlobalHotKey> hotKey(new GlobalHotKey(id, weak));
    hotKey->registration_ = std::move(registration);
    (*handlers)[id] = std::move(action);
    return hotKey;
}

void GlobalHotKey::unregister() {
    registration_.reset();
    // Erases by id alone, so an action stored since under the same id goes too.
    if (auto table = handlers_.lock()) table->erase(id_);
}

}  // namespace velloran
