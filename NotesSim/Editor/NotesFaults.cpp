/*
 * Maps switch names to bool members through one table of member pointers, which setting, parsing
 * and listing all walk, so a name is accepted and reported in the same spelling.
 */
#include "NotesSim/Editor/NotesFaults.h"

#include <stdexcept>

#include "NotesSim/CommaList.h"

namespace velloran {

const std::vector<NotesFaults::Switch>& NotesFaults::switches() {
    // Built once, on the first call; the names view string literals, so copies of them stay valid.
    static const std::vector<Switch> table{
        {"drop-trailing-spaces", &NotesFaults::dropTrailingSpaces},
        {"delay-paste", &NotesFaults::delayPaste},
        {"no-image", &NotesFaults::neverShowImage},
        {"lose-attachment", &NotesFaults::loseAttachment},
        {"change-neighbour", &NotesFaults::changeNeighbour},
        {"save-late", &NotesFaults::saveLate},
        {"refuse-menu", &NotesFaults::refuseMenuPress},
        {"no-identifier", &NotesFaults::hideIdentifier},
        {"no-marked-range", &NotesFaults::noMarkedRange},
        {"group-undo", &NotesFaults::groupUndo},
        {"undo-keeps-styles", &NotesFaults::undoKeepsStyles},
    };
    return table;
}

bool NotesFaults::set(std::string_view name, bool on) {
    for (const auto& entry : switches()) {
        if (entry.name != name) continue;
        this->*entry.field = on;
        return true;
    }
    return false;
}

// Words only turn switches on, over an object that starts with all off. An unknown word throws
// before anything is returned, so no caller gets a half-applied list.
NotesFaults NotesFaults::parse(std::string_view list) {
    NotesFaults faults;
    forEachCommaWord(list, [&](std::string_view word) {
        if (!faults.set(word, true)) throw std::invalid_argument("不认识的故障开关“" + std::string(word) + "”");
    });
    return faults;
}

// Follows the table's order, not the order given to parse: "no-image,delay-paste" comes back as
// delay-paste, no-image.
std::vector<std::string> NotesFaults::names() const {
    std::vector<std::string> out;
    for (const auto& entry : switches())
        if (this->*entry.field) out.emplace_back(entry.name);
    return out;
}

}  // namespace velloran
