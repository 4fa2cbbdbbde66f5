/*
 * Turns a typed shortcut text into modifier flags and a virtual key code. The text is trimmed and
 * uppercased first, so one table of capitals serves both cases. Each grapheme cluster then sets a
 * flag, is skipped as a separator or becomes the key. The key is looked up only after the whole
 * text has been read.
 */
#include "EditorLogic/Shortcut.h"

#include <array>

#include "Platform/Unicode.h"

namespace velloran {

namespace {

struct KeyCode {
    char key;
    uint16_t code;
};

// The letters and digits of the US-ANSI layout; no other key can be part of a shortcut.
constexpr std::array<KeyCode, 36> keyCodes{{
    {'A', 0},  {'S', 1},  {'D', 2},  {'F', 3},  {'H', 4},  {'G', 5},  {'Z', 6},  {'X', 7},  {'C', 8},
    {'V', 9},  {'B', 11}, {'Q', 12}, {'W', 13}, {'E', 14}, {'R', 15}, {'Y', 16}, {'T', 17}, {'1', 18},
    {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'9', 25}, {'7', 26}, {'8', 28}, {'0', 29},
    {'O', 31}, {'U', 32}, {'I', 34}, {'P', 35}, {'L', 37}, {'J', 38}, {'K', 40}, {'N', 45}, {'M', 46},
}};

constexpr std::string_view commandSymbol = "\u2318";
constexpr std::string_view optionSymbol = "\u2325";
constexpr std::string_view shiftSymbol = "\u21E7";
constexpr std::string_view controlSymbol = "\u2303";

// The size is counted in bytes, so a character of several UTF-8 bytes is refused before its first
// byte could be compared with the table.
std::optional<uint16_t> codeOf(std::string_view key) {
    if (key.size() != 1) return std::nullopt;
    for (const auto& entry : keyCodes)
        if (entry.key == key[0]) return entry.code;
    return std::nullopt;
}

}  // namespace

std::optional<Shortcut> Shortcut::parse(std::string_view text) {
    Shortcut shortcut;
    std::optional<std::string> key;
    for (const auto& character : Unicode::graphemes(Unicode::uppercased(Unicode::trimSpace(text)))) {
        if (character == commandSymbol) {
            shortcut.command = true;
        } else if (character == optionSymbol) {
            shortcut.option = true;
        } else if (character == shiftSymbol) {
            shortcut.shift = true;
        } else if (character == controlSymbol) {
            shortcut.control = true;
        } else if (character != " " && character != "+") {
            // A second key refuses the whole text: "⌘AB" gives nothing rather than ⌘A.
            if (key) return std::nullopt;
            key = character;
        }
    }
    auto code = key ? codeOf(*key) : std::nullopt;
    // Shift alone does not count as a modifier, so "⇧A" gives nothing. The optional itself is
    // tested, not its value, because A has the valid code 0.
    if (!code || !(shortcut.command || shortcut.option || shortcut.control)) return std::nullopt;
    shortcut.keyCode = *code;
    return shortcut;
}

}  // namespace velloran
