/*
 * Answers accessibility reads and writes on the body text from the state NotesApp holds at that
 * moment. Apart from the cached UTF-8 value it keeps no copy of the note: each call fetches the
 * editor again and reports an invalid element when there is none. Ranges are in UTF-16 units, so
 * text is cut in UTF-16 and converted to UTF-8 afterwards. Changes go through NotesApp rather than
 * to the editor directly.
 */
#include "NotesSim/Editor/NotesTextArea.h"

#include <algorithm>

#include "NotesSim/Editor/BodyAccessibility.h"
#include "NotesSim/Editor/NotesApp.h"
#include "Platform/Unicode.h"

namespace velloran {

AXResult<SessionValue> NotesTextArea::attribute(std::string_view name) {
    const NotesEditor* editor = app_.editor();
    if (!editor) return AXError::invalidUIElement;
    const auto& body = editor->body();
    SessionRect frame = app_.bodyFrame();
    if (name == "AXRole") return "AXTextArea";
    if (name == "AXValue") return value(body.text());
    if (name == "AXNumberOfCharacters") return body.length().value();
    if (name == "AXSelectedTextRange") return editor->selection();
    if (name == "AXSelectedText") {
        auto selection = editor->selection();
        // The selection counts UTF-16 units, which would be wrong offsets into the cached UTF-8
        // value.
        return Unicode::fromUTF16(body.text().substr(selection.location.index(), selection.length.index()));
    }
    if (name == "AXVisibleCharacterRange") return app_.visibleRange();
    // Without a composition Notes reports the range at location -1 (the platform's "not found").
    if (name == "AXTextInputMarkedRange") {
        if (app_.faults().noMarkedRange) return AXError::noValue;
        // An empty range at -1 is still a range, so a client can tell "no composition" from the
        // noValue error that the fault gives.
        return editor->markedRange().value_or(UTF16Range{UTF16Offset(-1), 0_u16});
    }
    if (name == "AXIdentifier") {
        if (app_.faults().hideIdentifier) return AXError::noValue;
        return "Note[id=" + app_.noteUUID() + "]";
    }
    if (name == "AXWindow") return relatives_.window;
    if (name == "AXParent") return relatives_.parent;
    if (name == "AXChildren") return SessionArray{};
    if (name == "AXFocused" || name == "AXEnabled") return true;
    if (name == "AXPosition") return SessionPoint{frame.x, frame.y};
    if (name == "AXSize") return SessionSize{frame.width, frame.height};
    return AXError::attributeUnsupported;
}

const std::string& NotesTextArea::value(const std::u16string& text) {
    // std::equal compares the units as memory; the string's own comparison goes unit by unit.
    if (!std::equal(text.begin(), text.end(), valueOf_.begin(), valueOf_.end())) {
        // The key and its conversion change together. Both start empty, which is already right for
        // an empty body.
        valueOf_ = text;
        value_ = Unicode::fromUTF16(text);
    }
    return value_;
}

AXResult<SessionValue> NotesTextArea::parameterizedAttribute(std::string_view name, const SessionValue& parameter) {
    const NotesEditor* editor = app_.editor();
    if (!editor) return AXError::invalidUIElement;
    const auto& body = editor->body();
    bool known = name == "AXStringForRange" || name == "AXAttributedStringForRange" || name == "AXBoundsForRange" ||
                 name == "AXRTFForRange";
    // The name is checked before the parameter, so an unknown attribute is reported as unsupported
    // even when its parameter is malformed.
    if (!known) return AXError::parameterizedAttributeUnsupported;
    const auto* range = parameter.as<UTF16Range>();
    // Checking the range once here keeps the substr and the calls below within the body; a range
    // outside it is refused, not clipped.
    if (!range || !body.contains(*range)) return AXError::illegalArgument;
    if (name == "AXStringForRange")
        return Unicode::fromUTF16(body.text().substr(range->location.index(), range->length.index()));
    if (name == "AXAttributedStringForRange") return BodyAccessibility::attributedText(body, *range, app_.language());
    if (name == "AXRTFForRange") {
        auto rtf = BodyAccessibility::rtf(body, *range);
        return SessionData{std::vector<uint8_t>(rtf.begin(), rtf.end())};
    }
    // Only AXBoundsForRange is left at this point, so a name added to the known list needs its own
    // branch above.
    return app_.layout()->bounds(*range);
}

AXError NotesTextArea::setAttribute(std::string_view name, const SessionValue& value) {
    if (!app_.editor()) return AXError::invalidUIElement;
    if (name == "AXSelectedTextRange") {
        const auto* range = value.as<UTF16Range>();
        if (!range) return AXError::illegalArgument;
        // The range is not checked here; a refusal by NotesApp is reported as a bad argument.
        return app_.select(*range) ? AXError::success : AXError::illegalArgument;
    }
    if (name == "AXSelectedText") {
        const auto* text = value.text();
        if (!text) return AXError::illegalArgument;
        // The argument had the right type, so a refusal here means that the edit could not be
        // made, not that the argument was illegal.
        return app_.replaceSelection(Unicode::toUTF16(*text)) ? AXError::success : AXError::cannotComplete;
    }
    return AXError::attributeUnsupported;
}

}  // namespace velloran
