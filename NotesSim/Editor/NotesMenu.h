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
};

enum class MenuLanguage { chinese, english };

// One item: its titles, and its key equivalent as the accessibility interface reports it.
struct NotesMenuItem {
    NotesCommand command;
    std::string_view chinese;
    std::string_view english;
    char16_t keyCharacter;  // upper case; 0 for none
    // "AXMenuItemCmdModifiers": bit 0 shift, bit 1 option, bit 2 control, bit 3 without command.
    int modifiers;
    // The titles it shows instead while its command would undo what it did (a ticked checklist item);
    // empty for an item with one title.
    std::string_view alternateChinese = {};
    std::string_view alternateEnglish = {};

    std::string_view title(MenuLanguage language, bool alternate = false) const {
        if (alternate && !alternateChinese.empty()) return language == MenuLanguage::chinese ? alternateChinese : alternateEnglish;
        return language == MenuLanguage::chinese ? chinese : english;
    }
};

struct NotesMenu {
    std::string_view chinese;
    std::string_view english;
    std::vector<NotesMenuItem> items;

    std::string_view title(MenuLanguage language) const { return language == MenuLanguage::chinese ? chinese : english; }
};

namespace NotesMenus {

// The menus Notes shows in its menu bar, in order, with the commands NotesSim carries out.
const std::vector<NotesMenu>& bar();

// The command whose key equivalent a key press is: `characters` as the key types them without shift,
// `flags` the press's modifier flags.
std::optional<NotesCommand> keyEquivalent(std::u16string_view characters, uint64_t flags);

// The name of a paragraph style as Notes reports it ("AXStyleName"); `styleType` absent is body text.
std::string_view paragraphStyleName(std::optional<int64_t> styleType, MenuLanguage language);

}  // namespace NotesMenus

}  // namespace velloran
