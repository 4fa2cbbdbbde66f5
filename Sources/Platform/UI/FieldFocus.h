#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UI/TextFieldEditor.h"
#include "Platform/UI/ViewNode.h"

namespace velloran {

// Which text field of a window's content has the keys, and its editing state: what a window or a key
// panel does with the keys it gets. The content is drawn anew for each key, so the field is known by
// View::fieldKey. Main thread only.
class FieldFocus {
public:
    // The text field with the keys; none when no field has them.
    const std::optional<std::string>& field() const { return focused_; }
    const TextFieldEditor* editor() const { return focused_ ? &editor_ : nullptr; }
    // Gives the keys to the enabled text or secure field with that key; false when there is none.
    bool focus(const ViewNode& tree, std::string_view fieldKey);
    void clear() { focused_.reset(); }
    // A key-down: the focused field edits its text (⌘V takes `paste`'s text); Tab gives the keys to the
    // next field (with shift the one before); Return presses the default button unless the field's owner
    // takes it.
    void keyDown(const ViewNode& tree, uint16_t keyCode, uint64_t flags, const std::u16string& characters,
                 const std::function<std::optional<std::string>()>& paste);
    // The input method's marked text in the focused field, and its commit.
    void compose(const ViewNode& tree, const std::u16string& text, int64_t caret);
    void commit(const ViewNode& tree, const std::u16string& text);

private:
    // The focused field in the tree, its editor caught up with it; null when the field is gone, which
    // takes its focus away.
    const ViewNode* focusedNode(const ViewNode& tree);
    void apply(const ViewNode& tree, const ViewNode& field, const TextFieldEditor::Outcome& outcome);
    void moveFocus(const ViewNode& tree, bool backwards);

    std::optional<std::string> focused_;
    TextFieldEditor editor_;
};

}  // namespace velloran
