#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// What the items of Notes' menu bar do. A new command is a case here, a row in the menu table and its
// action in NotesApp.
enum class NotesCommand {
    undo,
    redo,
    title,
    heading,
    subheading,
    body,
    monospaced,
    bulletedList,
    dashedList,
    numberedList,
    checklist,
    check,
    blockQuote,
    indent,
    outdent,
    bold,
    italic,
    underline,
    strike,
    table,
    divider,
    link,
    paste,
    pasteAndMatchStyle,
    copyStyle,
    pasteStyle,
};

// French stands for any third language: menus the editor layer finds no titles for, except "Format".
enum class MenuLanguage { chinese, english, french };

// A title in each menu language.
struct MenuTitle {
    std::string_view chinese;
    std::string_view english;
    std::string_view french;

    std::string_view in(MenuLanguage language) const;
    bool empty() const { return chinese.empty(); }
};

// One item: its titles, and its key equivalent as the accessibility interface reports it.
struct NotesMenuItem {
    NotesCommand command;
    MenuTitle titles;
    char16_t keyCharacter;  // upper case; 0 for none
    // "AXMenuItemCmdModifiers": bit 0 shift, bit 1 option, bit 2 control, bit 3 without command.
    int modifiers;
    // The titles it shows instead while its command would undo what it did (a ticked checklist item);
    // empty for an item with one title.
    MenuTitle alternate = {};
    // The first major system version whose Notes has the item; 0 for every one.
    int sinceSystem = 0;

    std::string_view title(MenuLanguage language, bool showAlternate = false) const {
        return showAlternate && !alternate.empty() ? alternate.in(language) : titles.in(language);
    }
    bool availableOn(int systemMajor) const { return systemMajor >= sinceSystem; }
};

struct NotesMenu {
    MenuTitle titles;
    std::vector<NotesMenuItem> items;

    std::string_view title(MenuLanguage language) const { return titles.in(language); }
};

namespace NotesMenus {

// The menus Notes shows in its menu bar, in order, with the commands NotesSim carries out; an item
// shows only on the systems it is available on.
const std::vector<NotesMenu>& bar();

// The command whose key equivalent a key press is on that system: `characters` as the key types them
// without shift, `flags` the press's modifier flags.
std::optional<NotesCommand> keyEquivalent(std::u16string_view characters, uint64_t flags, int systemMajor);

// The name of a paragraph style as Notes reports it ("AXStyleName"); `styleType` absent is body text.
std::string_view paragraphStyleName(std::optional<int64_t> styleType, MenuLanguage language);

}  // namespace NotesMenus

}  // namespace velloran
