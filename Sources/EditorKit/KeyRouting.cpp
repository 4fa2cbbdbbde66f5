// The keys of the editor runtime: which keys the key monitor swallows while Notes is in front (the slash
// menu's and the shortcuts of the settings) and where each goes, what every other key does once Notes
// had it, and whether a panel of ours has the keys; and the per-note work when a note gets the focus.
#include "EditorKit/EditorRuntime.h"
#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"

namespace velloran {

namespace {

// The shortcut's modifiers as key events carry them.
uint64_t eventFlagsOf(const Shortcut& shortcut) {
    return (shortcut.command ? EventFlags::command : 0) | (shortcut.option ? EventFlags::option : 0) |
           (shortcut.shift ? EventFlags::shift : 0) | (shortcut.control ? EventFlags::control : 0);
}

// Exactly these modifiers: ⌘O is not ⇧⌘O.
bool pressedShortcut(const std::optional<Shortcut>& shortcut, uint16_t keyCode, uint64_t flags) {
    constexpr uint64_t modifiers = EventFlags::command | EventFlags::option | EventFlags::shift | EventFlags::control;
    return shortcut && shortcut->keyCode == keyCode && eventFlagsOf(*shortcut) == (flags & modifiers);
}

// The shortcut of a setting, when its feature is on and its text reads as one; added to the table.
std::optional<Shortcut> routedShortcut(const EditorSettings& settings, std::string_view feature, const std::string& text,
                                       KeyMonitor::Shortcuts& table) {
    if (!settings.isEnabled(feature)) return std::nullopt;
    auto shortcut = Shortcut::parse(text);
    if (shortcut) table[shortcut->keyCode].push_back(eventFlagsOf(*shortcut));
    return shortcut;
}

}  // namespace

void EditorRuntime::installKeyHandlers() {
    std::weak_ptr<EditorRuntime*> weak = self_;
    keys_.menuTakes = [weak](uint16_t keyCode, uint64_t modifiers) {
        auto self = weak.lock();
        if (!self) return false;
        (*self)->slashMenu_.holdReturnForList(keyCode, modifiers);
        bool takes = (*self)->slashMenu_.takesKey(keyCode, modifiers);
        if (takes && keyCode == USKeyboard::returnKey) (*self)->slashMenu_.returnTaken();
        return takes;
    };
    // The pass the keys before it are still owed reads the body first, however late they would come: a
    // Return is the slash menu's when they typed its query, and a key after a marker waits for its edit.
    keys_.catchUp = [weak] {
        if (auto self = weak.lock()) (*self)->process();
    };
    keys_.onRoute = [weak](uint16_t keyCode, uint64_t modifiers) {
        if (auto self = weak.lock()) (*self)->route(keyCode, modifiers);
    };
    keys_.onUndoWillPass = [weak] {
        if (auto self = weak.lock()) (*self)->onUndoWillPass();
    };
    keys_.onKey = [weak](uint16_t keyCode, uint64_t modifiers) {
        if (auto self = weak.lock()) (*self)->onKey(keyCode, modifiers);
    };
    // A change Notes reported while the key was on its way waited for the key's pass; an undo Notes made
    // still ends what its warning began, or no pass would ever read the body again.
    keys_.onKeyDropped = [weak](uint16_t keyCode, uint64_t modifiers) {
        auto self = weak.lock();
        if (!self) return;
        if (USKeyboard::isUndo(keyCode, modifiers))
            (*self)->blockUndo();
        else
            (*self)->process();
    };
}

void EditorRuntime::onUndoWillPass() {
    undoPending_ = true;
    undoHoldUUID_ = observed_ ? std::optional(observed_->uuid) : std::nullopt;
    // The handle stays until the task ends.
    edits_.undoPassing();
}

void EditorRuntime::onKey(uint16_t keyCode, uint64_t modifiers) {
    constexpr uint64_t holding = EventFlags::control | EventFlags::option | EventFlags::command;
    if (USKeyboard::isUndo(keyCode, modifiers)) {
        blockUndo();
        return;
    }
    if (keyCode == USKeyboard::escape) hidePanels(PanelsGo::escape);
    // A Return that reached Notes past the menu (one listing nothing) ended the query's line.
    if (keyCode == USKeyboard::returnKey && slashMenu_.shows()) slashMenu_.close();
    bool arrow = keyCode >= USKeyboard::leftArrow && keyCode <= USKeyboard::upArrow;
    bool paste = keyCode == USKeyboard::v && modifiers == EventFlags::command;
    // Typing or a paste ends the hold an undo put on the note; moving about does not.
    if ((modifiers & holding) != 0 ? paste : (keyCode != USKeyboard::escape && !arrow)) undoHoldUUID_.reset();
    process();
}

void EditorRuntime::registerShortcuts() {
    unregisterShortcuts();
    KeyMonitor::Shortcuts table;
    quickOpenShortcut_ = routedShortcut(*settings_, "quickOpen", settings_->quickOpen(), table);
    outlineShortcut_ = routedShortcut(*settings_, "outline", settings_->outlineShortcut(), table);
    aiShortcut_ = routedShortcut(*settings_, "ai", settings_->aiShortcut(), table);
    keys_.shortcutKeys = std::move(table);
    // The global shortcut reaches the application through the desktop's hot keys alone, in Notes as
    // in any other application; a combination the desktop refuses simply does not work globally.
    auto global = settings_->isEnabled("quickOpen") ? Shortcut::parse(settings_->globalQuickOpen()) : std::nullopt;
    if (global) {
        std::weak_ptr<EditorRuntime*> weak = self_;
        globalQuickOpen_ = GlobalHotKey::make(
            *global, GlobalHotKey::quickOpenID,
            [weak] {
                if (auto self = weak.lock()) (*self)->quickOpener_.showQuickOpen();
            },
            *surroundings_.desktop.hotKeys, surroundings_.environment->hotKeyHandlers(), surroundings_.tasks.loop());
        if (globalQuickOpen_) keys_.hotKeys[global->keyCode].push_back(eventFlagsOf(*global));
    }
    if (quickOpenShortcut_ || globalQuickOpen_) quickOpener_.prewarmQuickOpen();
}

void EditorRuntime::unregisterShortcuts() {
    if (globalQuickOpen_) globalQuickOpen_->unregister();
    globalQuickOpen_.reset();
    quickOpenShortcut_.reset();
    outlineShortcut_.reset();
    aiShortcut_.reset();
    keys_.shortcutKeys.clear();
    keys_.hotKeys.clear();
}

void EditorRuntime::route(uint16_t keyCode, uint64_t modifiers) {
    if (slashMenu_.shows() && SlashMenu::isMenuKey(keyCode, modifiers)) {
        slashMenu_.route(keyCode);
        return;
    }
    if (pressedShortcut(quickOpenShortcut_, keyCode, modifiers)) {
        quickOpener_.showQuickOpen();
    } else if (pressedShortcut(outlineShortcut_, keyCode, modifiers)) {
        outliner_.toggleOutline();
    } else if (pressedShortcut(aiShortcut_, keyCode, modifiers)) {
        if (assistant_.isShown())
            assistant_.close();
        else
            assistant_.open();
    }
}

bool EditorRuntime::panelHasKeys() const {
    return slashMenu_.shows() || quickOpener_.hasKeys() || assistant_.hasKeys();
}

void EditorRuntime::noteFocused(const EditorSnapshot& snapshot) {
    if (focusedNoteUUID_ != snapshot.uuid) {
        focusedNoteUUID_ = snapshot.uuid;
        quickOpener_.recordRecent(snapshot.uuid);
        outliner_.refreshBacklinks(snapshot.uuid);
        // The assistant beside the note works on the one in front, also a note it opened itself (one
        // made of an answer): its context bar must not name the note the user left.
        if (assistant_.isShown()) assistant_.updateAnchor(snapshot);
    }
    if (outliner_.outline().isVisible()) outliner_.scheduleOutlineRefresh(snapshot);
}

}  // namespace velloran
