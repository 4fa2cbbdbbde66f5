#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UI/FieldFocus.h"
#include "Platform/UI/ViewNode.h"

namespace velloran {

// A headless window: its frame and state, and content drawn from a function whenever it is looked at.
// Closing hides it; the window and what its content holds stay alive. The application it is added to
// stacks it with its other windows and hands the keys between them (UIApplication). Main thread only.
class UIWindow {
public:
    struct Style {
        bool titled = true;
        bool closable = true;
        bool miniaturizable = false;
        bool resizable = false;
    };
    struct Size {
        double width = 0;
        double height = 0;
    };

    UIWindow(std::string title, Size contentSize, Style style, std::function<ViewNode()> content);

    const std::string& title() const { return title_; }
    Size contentSize() const { return contentSize_; }
    const Style& style() const { return style_; }

    void center() { centered_ = true; }
    bool isCentered() const { return centered_; }
    void makeKeyAndOrderFront();
    // Hides the window; the close handler runs first, as a window delegate's windowWillClose does.
    // With the keys, it hands them to the application's window behind it.
    void close();
    // Another window or application took the keys.
    void resignKey() { key_ = false; }
    bool isVisible() const { return visible_; }
    bool isKey() const { return key_; }
    int timesOrderedFront() const { return orderedFront_; }

    std::function<void()> onClose;

    // The content as it looks now.
    ViewNode render() const { return content_(); }
    // Clicks on the content as it looks now; false when nothing matched.
    bool press(std::string_view title) const;
    bool pressReturn() const;
    bool setToggle(std::string_view title, bool isOn) const;
    // The title line, then the content tree.
    std::string dump() const;

    // The text field with the keys, known by View::fieldKey; none when no field has them.
    const std::optional<std::string>& focusedField() const { return fields_.field(); }
    const TextFieldEditor* fieldEditor() const { return fields_.editor(); }
    // Gives the keys to the enabled text or secure field with that key, as a click into it does; false
    // when there is none.
    bool focus(std::string_view fieldKey);
    // A key-down the window has: the focused field edits its text (⌘V takes `paste`'s text); Tab gives
    // the keys to the next field (with shift the one before); Return presses the default button unless
    // the field's owner takes it.
    void keyDown(uint16_t keyCode, uint64_t flags, const std::u16string& characters,
                 const std::function<std::optional<std::string>()>& paste = {});
    // The input method's marked text in the focused field, and its commit.
    void compose(const std::u16string& text, int64_t caret);
    void commit(const std::u16string& text);
    // Focuses the field with that label and types the text into it at its end, a character at a time,
    // as a user does; false when there is no such field.
    bool type(std::string_view label, std::string_view text);

private:
    friend class UIApplication;
    // How the application that lists the window keeps its stacking and its keys.
    struct Listing {
        std::function<void(UIWindow&)> broughtForward;
        std::function<void()> closedWithKeys;
    };

    std::string title_;
    Size contentSize_;
    Style style_;
    std::function<ViewNode()> content_;
    bool centered_ = false;
    bool visible_ = false;
    bool key_ = false;
    int orderedFront_ = 0;
    FieldFocus fields_;
    Listing listing_;
};

}  // namespace velloran
