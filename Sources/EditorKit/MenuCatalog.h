#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/MenuItemCache.h"
#include "Platform/Desktop/Pasteboards.h"

namespace velloran {

class ClipboardLoan;
class EditorActions;
class EditorEnvironment;

// The Notes commands the editor has Notes carry out, by pressing the item of the Notes menu bar that
// Notes runs for the command's keyboard shortcut, or, when no such item can be found, by sending that
// shortcut. Commands that paste go only through a pasteboard loan, so the user's clipboard never lands
// in the note. Main thread only; failures are VelloranError.
class MenuCatalog {
public:
    // The first system whose Notes has a divider command.
    static constexpr int dividerSystem = 27;
    // The top-level menu an item is searched in.
    enum class Menu { edit, format };

    struct Item {
        // The key equivalent's command character in upper case, as "AXMenuItemCmdChar" reports it;
        // empty for a command without one.
        std::string character;
        // "AXMenuItemCmdModifiers": bit 0 shift, bit 1 option, bit 3 without command; 8 for the
        // commands without a key equivalent.
        int modifiers = 0;
        // Every title the item may carry, the Chinese ones first.
        std::vector<std::string> titles;
        // The virtual key code of the key equivalent; none when no key can stand in for the item.
        std::optional<uint16_t> key;
        Menu menu = Menu::format;
        // For a paste command, the pasteboard it puts into the note.
        std::optional<PasteboardName> pasteboard;
    };

    // The 24 commands by id ("bold", "paste-style", ...).
    static const std::map<std::string, Item, std::less<>>& items();
    static bool isPasteCommand(std::string_view command);

    // The environment keeps the menu items found, for every catalogue of the process.
    MenuCatalog(EditorActions& actions, EditorEnvironment& environment);

    // Presses the command's menu item once, or sends its key equivalent when Notes shows no enabled
    // item for it, after proving the body unchanged since `snapshot` and, with a loan, that the loan
    // still owns its pasteboard. A paste command needs a loan of the pasteboard it reads. Says nothing
    // of what Notes made of the command: a caller that depends on it reads the body again.
    void press(std::string_view command, const EditorSnapshot& snapshot, const ClipboardLoan* loan = nullptr);
    // Sends the command's key equivalent without looking for its menu item; a command without a key
    // is pressed as by press(). Paste commands are refused: they go through press() with a loan.
    void pressKey(std::string_view command, const EditorSnapshot& snapshot);

private:
    // Whether the element is the item's menu item, enabled.
    static bool matches(Accessibility& accessibility, const AXElement& element, const Item& item);
    // The first match at or below the element, depth first, at most seven levels below the top-level
    // menu (depth 0).
    static std::optional<AXElement> find(Accessibility& accessibility, const AXElement& element, int depth, const Item& item);
    void pressItem(const std::string& command, const Item& item, const EditorSnapshot& snapshot, const ClipboardLoan* loan);
    // INVALID_ARGUMENT unless a paste command comes with a loan of its pasteboard that still owns it.
    static void requirePasteLoan(const Item& item, const ClipboardLoan* loan);
    // CONFLICT unless the body is as in `snapshot` and the loan, when given, still owns its pasteboard.
    void requireUnchanged(const EditorSnapshot& snapshot, const ClipboardLoan* loan);
    void sendKey(const Item& item, const EditorSnapshot& snapshot);

    EditorActions& actions_;
    MenuItemCache& cachedItems_;
};

}  // namespace velloran
