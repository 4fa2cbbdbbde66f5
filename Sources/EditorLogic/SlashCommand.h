#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// One row of the slash menu: a built-in command, or a template command that the menu adds.
struct SlashCommand {
    std::string id;     // stable name; template commands are templatePrefix followed by the template's UUID
    std::string title;  // shown to the user
    std::string group;  // title of the menu group
    std::vector<std::string> aliases;  // matched by prefix: pinyin initials and English words
    bool available = true;             // for the menu; matching ignores it

    static constexpr std::string_view templatePrefix = "template:";
    // A hidden id that hides every template command.
    static constexpr std::string_view hiddenTemplates = "templates";
    // How many recently used commands move to the front.
    static constexpr size_t recentShown = 5;

    // The built-in commands in menu order, built on first use and shared read-only.
    static const std::vector<SlashCommand>& builtins();

    // The commands to show for a filter, in display order: those not hidden that match the filter, the
    // first `recentShown` of `recent` (most recent first) in front, the rest in their given order.
    static std::vector<SlashCommand> matching(std::span<const SlashCommand> commands, std::string_view filter,
                                              const std::set<std::string>& hidden,
                                              std::span<const std::string> recent);

    // The ids a stored hidden-commands text names: pieces between ",", "，" and white space, empty ones
    // dropped. The menu and the settings read the text only through this.
    static std::set<std::string> hiddenIDs(std::string_view hiddenCommands);

    // The lower-case Latin initials of a title: the first letter of each word of its transliteration
    // ("编号列表" gives "bhlb").
    static std::string initials(std::string_view title);
    // Loads the transliteration rules that the first initials() of a Chinese title needs, shared by every
    // thread once loaded. It takes a tenth of a second of a free core: done on a worker at the start, it
    // is not paid by the menu's first query, on the main thread, while the user's next key waits.
    static void prepareInitials();

    bool operator==(const SlashCommand&) const = default;
};

}  // namespace velloran
