#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velloran {

// The ways a real Notes can surprise the editor layer's inserter, each a switch a test or the page's
// drawer turns on. All off: Notes behaves as NotesSim guesses it does.
struct NotesFaults {
    bool dropTrailingSpaces = false;  // a paste loses the spaces at its end
    bool delayPaste = false;          // a paste shows only after `pasteDelay`
    bool neverShowImage = false;      // a pasted picture never appears
    bool loseAttachment = false;      // a pasted attachment shows but the saves leave it out
    bool changeNeighbour = false;     // a paste also gives the next paragraph the pasted paragraph's style
    bool saveLate = false;            // saves wait `lateSaveLag` instead of the save lag
    bool refuseMenuPress = false;     // a press on a menu item answers with an error and does nothing
    bool hideIdentifier = false;      // the body carries no note identifier
    bool noMarkedRange = false;       // the body reports no marked range, also while composing
    bool groupUndo = false;           // a paste and the commands after it are one undo group until typing
    bool undoKeepsStyles = false;     // undo takes text back but leaves what style commands changed

    static constexpr std::chrono::milliseconds pasteDelay{400};
    // Longer than the inserter's 2.5 s wait and its 4 s of state matching.
    static constexpr std::chrono::seconds lateSaveLag{8};

    bool operator==(const NotesFaults&) const = default;

    // Names as the start option, the protocol and the page give them.
    struct Switch {
        std::string_view name;
        bool NotesFaults::*field;
    };
    static const std::vector<Switch>& switches();
    // Turns one switch on or off by its name; false for a name it does not know.
    bool set(std::string_view name, bool on);
    // A list such as "delay-paste,no-image": those on, the rest off. Throws std::invalid_argument naming
    // a word it does not know.
    static NotesFaults parse(std::string_view list);
    std::vector<std::string> names() const;
};

}  // namespace velloran
