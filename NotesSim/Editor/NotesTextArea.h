#pragma once

#include <string>

#include "NotesSim/Session/AccessibilityTree.h"

namespace velloran {

class NotesApp;

// The body text area of the Notes window in the accessibility tree: the open note's text, selection
// and attributed text, and the setters of the selection and the selected text.
class NotesTextArea : public AXNode {
public:
    struct Relatives {
        AXElement window;
        AXElement parent;
    };

    NotesTextArea(NotesApp& app, Relatives relatives) : app_(app), relatives_(relatives) {}

    AXResult<SessionValue> attribute(std::string_view name) override;
    AXResult<SessionValue> parameterizedAttribute(std::string_view name, const SessionValue& parameter) override;
    AXError setAttribute(std::string_view name, const SessionValue& value) override;

private:
    // The UTF-8 of the body's text, made again only when the text has changed: a capture reads a long
    // note's value more than once.
    const std::string& value(const std::u16string& text);

    NotesApp& app_;
    Relatives relatives_;
    std::u16string valueOf_;
    std::string value_;
};

}  // namespace velloran
