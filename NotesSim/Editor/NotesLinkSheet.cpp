/*
 * Keeps the state of a two-field form and turns keys and clicks into edits, focus changes or an
 * outcome for the caller. The frames derive from the window rectangle given at construction, and
 * clicks are tested against those same frames. Text is added and deleted only at the end of the
 * focused field, since no caret position is kept.
 */
#include "NotesSim/Editor/NotesLinkSheet.h"

#include "Platform/Desktop/USKeyboard.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

bool inside(const SessionRect& rect, SessionPoint point) {
    return point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y && point.y < rect.y + rect.height;
}

}  // namespace

NotesLinkSheet::NotesLinkSheet(const SessionRect& window, const std::string& selected)
    : window_(window), text_(Unicode::toUTF16(selected)) {
    // Only the address is trimmed; the text field keeps the spaces around the selection.
    std::string trimmed = Unicode::trimWhiteSpace(selected);
    if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) address_ = Unicode::toUTF16(trimmed);
}

SessionRect NotesLinkSheet::frame() const {
    return {window_.x + (window_.width - width) / 2, window_.y + titleBarHeight, width, height};
}

SessionRect NotesLinkSheet::fieldFrame(Field field) const {
    auto sheet = frame();
    return {sheet.x + 110, sheet.y + (field == Field::address ? 20 : 56), width - 130, 24};
}

SessionRect NotesLinkSheet::okFrame() const {
    auto sheet = frame();
    // Within the sheet this is 420 - 20 - 72 = 328 across and 150 - 20 - 24 = 106 down, clear of
    // the text field, which ends at 56 + 24 = 80.
    return {sheet.x + width - 20 - 72, sheet.y + height - 20 - 24, 72, 24};
}

SessionRect NotesLinkSheet::cancelFrame() const {
    auto ok = okFrame();
    return {ok.x - 8 - 72, ok.y, 72, 24};
}

NotesLinkSheet::Outcome NotesLinkSheet::key(uint16_t keyCode, std::u16string_view characters) {
    switch (keyCode) {
        case USKeyboard::returnKey:
        // Without an address the key reports none; an empty text does not hold it back.
        case USKeyboard::keypadEnter: return address_.empty() ? Outcome::none : Outcome::accepted;
        case USKeyboard::escape: return Outcome::cancelled;
        case USKeyboard::tab: focused_ = focused_ == Field::address ? Field::text : Field::address; return Outcome::none;
        case USKeyboard::deleteBackward: {
            auto& edited = field();
            // Cuts back to a character boundary instead of dropping one UTF-16 unit, which could
            // split a surrogate pair.
            edited.resize(Unicode::previousCharacterBoundary(edited, edited.size()));
            return Outcome::none;
        }
        default: break;
    }
    type(characters);
    return Outcome::none;
}

void NotesLinkSheet::type(std::u16string_view text) {
    // Control characters such as tab and line feed are dropped, and so is delete (0x7F). Surrogate
    // halves pass, so an emoji arrives whole.
    for (char16_t unit : text)
        if (unit >= u' ' && unit != 0x7F) field() += unit;
}

NotesLinkSheet::Outcome NotesLinkSheet::click(SessionPoint point) {
    if (inside(fieldFrame(Field::address), point)) focused_ = Field::address;
    if (inside(fieldFrame(Field::text), point)) focused_ = Field::text;
    if (inside(cancelFrame(), point)) return Outcome::cancelled;
    if (inside(okFrame(), point) && !address_.empty()) return Outcome::accepted;
    return Outcome::none;
}

}  // namespace velloran
