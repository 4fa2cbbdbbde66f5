/*
 * Translates between key codes and characters through one table, read in both directions, and
 * recognises the undo key press. The table is searched row by row, since its codes have gaps, such
 * as 10 and 36.
 */
#include "Platform/Desktop/USKeyboard.h"

#include "Platform/Desktop/EventPosting.h"

namespace velloran::USKeyboard {

namespace {

struct Key {
    uint16_t code;
    char16_t plain;
    char16_t shifted;
};

constexpr Key keys[] = {
    {0, u'a', u'A'},   {1, u's', u'S'},   {2, u'd', u'D'},   {3, u'f', u'F'},    {4, u'h', u'H'},   {5, u'g', u'G'},
    {6, u'z', u'Z'},   {7, u'x', u'X'},   {8, u'c', u'C'},   {9, u'v', u'V'},    {11, u'b', u'B'},  {12, u'q', u'Q'},
    {13, u'w', u'W'},  {14, u'e', u'E'},  {15, u'r', u'R'},  {16, u'y', u'Y'},   {17, u't', u'T'},  {18, u'1', u'!'},
    {19, u'2', u'@'},  {20, u'3', u'#'},  {21, u'4', u'$'},  {22, u'6', u'^'},   {23, u'5', u'%'},  {24, u'=', u'+'},
    {25, u'9', u'('},  {26, u'7', u'&'},  {27, u'-', u'_'},  {28, u'8', u'*'},   {29, u'0', u')'},  {30, u']', u'}'},
    {31, u'o', u'O'},  {32, u'u', u'U'},  {33, u'[', u'{'},  {34, u'i', u'I'},   {35, u'p', u'P'},  {37, u'l', u'L'},
    {38, u'j', u'J'},  {39, u'\'', u'"'}, {40, u'k', u'K'},  {41, u';', u':'},   {42, u'\\', u'|'}, {43, u',', u'<'},
    {44, u'/', u'?'},  {45, u'n', u'N'},  {46, u'm', u'M'},  {47, u'.', u'>'},   {48, u'\t', u'\t'}, {49, u' ', u' '},
    {50, u'`', u'~'},
};

}  // namespace

// For example, code 23 gives "5", or "%" with shift. Return is not in the table, so it gives none
// here although keyFor knows it.
std::optional<std::u16string> characters(uint16_t keyCode, bool shift) {
    for (const auto& key : keys)
        if (key.code == keyCode) return std::u16string(1, shift ? key.shifted : key.plain);
    return std::nullopt;
}

// The unshifted character is tested first, so tab and space, which are the same either way, come
// back without shift. '%' gives code 23 with shift.
std::optional<TypingKey> keyFor(char16_t character) {
    if (character == u'\n') return TypingKey{returnKey, false};
    for (const auto& key : keys) {
        if (key.plain == character) return TypingKey{key.code, false};
        if (key.shifted == character) return TypingKey{key.code, true};
    }
    return std::nullopt;
}

// The mask drops unrelated flag bits before the comparison; equality then rules out Command with
// Shift, which a plain bit test would accept.
bool isUndo(uint16_t keyCode, uint64_t flags) {
    return keyCode == z && (flags & EventFlags::modifiers) == EventFlags::command;
}

}  // namespace velloran::USKeyboard
