#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velloran {

// A keyboard shortcut of the editor settings: one letter or digit key with its modifiers.
struct Shortcut {
    uint16_t keyCode = 0;  // virtual key code of the US-ANSI layout
    bool command = false;
    bool option = false;
    bool shift = false;
    bool control = false;

    bool operator==(const Shortcut&) const = default;

    // Reads a text written with the modifier symbols ("⌥⌘A", "⇧⌘O", "⌘ + k"): the symbols in any order,
    // blanks and "+" skipped, exactly one letter or digit as the key, in either case, and at least one
    // of ⌘, ⌥ and ⌃. Anything else gives nothing.
    static std::optional<Shortcut> parse(std::string_view text);
};

}  // namespace velloran
