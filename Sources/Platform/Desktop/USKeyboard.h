#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The virtual key codes of the platform's US keyboard, and the characters its keys type.
namespace velloran::USKeyboard {

inline constexpr uint16_t a = 0;  // with Command alone: select all
inline constexpr uint16_t z = 6;  // with Command alone: undo
inline constexpr uint16_t v = 9;  // with Command alone: paste
inline constexpr uint16_t returnKey = 36;
inline constexpr uint16_t tab = 48;
inline constexpr uint16_t space = 49;
inline constexpr uint16_t deleteBackward = 51;
inline constexpr uint16_t escape = 53;
inline constexpr uint16_t keypadEnter = 76;
inline constexpr uint16_t deleteForward = 117;
inline constexpr uint16_t leftArrow = 123;
inline constexpr uint16_t rightArrow = 124;
inline constexpr uint16_t downArrow = 125;
inline constexpr uint16_t upArrow = 126;

// What the key types, with or without shift; none for a key that types nothing (arrows, escape, ...).
std::optional<std::u16string> characters(uint16_t keyCode, bool shift);

// The key that types a character, and whether it takes shift; none for a character no key types.
struct TypingKey {
    uint16_t keyCode;
    bool shift;
};
std::optional<TypingKey> keyFor(char16_t character);

// Whether a key press is undo: z with Command alone. Flags may be whole; only the four modifiers count.
bool isUndo(uint16_t keyCode, uint64_t flags);

}  // namespace velloran::USKeyboard
