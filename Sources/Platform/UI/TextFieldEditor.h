#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Text/UTF16Range.h"
#include "Platform/UI/TextMetrics.h"
#include "Platform/UI/ViewNode.h"

namespace velloran {

// The editing state of the text field that has the keys: the selection within its text and the input
// method's marked text. The text is the owner's; the editor works on a copy, taken again before each
// edit so that a change the owner made in between is not undone, and reports the whole text after an
// edit. Marked text is the editor's alone until the input method commits it. Main thread only.
class TextFieldEditor {
public:
    // What a key did: the text after an edit (none when unchanged), or a command key that edits
    // nothing, for the field's owner or the window.
    struct Outcome {
        std::optional<std::string> text;
        std::optional<TextCommand> command;
        bool handled = false;
        bool extends = false;  // a command key pressed with shift
    };

    explicit TextFieldEditor(std::string text = {});

    // Takes the owner's text, unless the input method holds marked text; the selection clamps to it.
    void sync(const std::string& text);

    // A key-down as the platform gives it: a US key code, its modifier flags and what it types (empty
    // when its code says). `paste` gives the general pasteboard's text for ⌘V.
    Outcome key(uint16_t keyCode, uint64_t flags, const std::u16string& characters,
                const std::function<std::optional<std::string>()>& paste);
    // Replaces the selection (or the marked text) with typed or committed text.
    Outcome insert(const std::u16string& typed);
    // The input method's composition, the caret within it: shown, not reported.
    void compose(const std::u16string& marked, int64_t caret);
    Outcome commit(const std::u16string& text) { return insert(text); }
    // ↑ or ↓ in a field of several lines, as laid out: the caret goes to the nearest place on the line
    // above or below, from the first line to the start and from the last to the end (with shift the
    // selection grows).
    void moveLine(bool down, bool extend, const std::vector<TextMetrics::WrappedLine>& lines);

    // The text as shown, marked text included.
    std::string text() const;
    UTF16Range selection() const { return selection_; }
    std::optional<UTF16Range> marked() const { return marked_; }

private:
    Outcome edited();
    void replace(UTF16Range range, const std::u16string& with);
    void moveCaret(bool forward, bool extend, bool toEnd);
    void moveTo(UTF16Offset to, bool extend);
    Outcome deleteCharacter(bool forward);

    std::u16string text_;
    UTF16Range selection_;
    UTF16Offset anchor_;  // where a shift-extended selection started
    std::optional<UTF16Range> marked_;
};

}  // namespace velloran
