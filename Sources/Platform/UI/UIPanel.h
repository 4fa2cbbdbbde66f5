#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/UI/FieldFocus.h"
#include "Platform/UI/UIGeometry.h"
#include "Platform/UI/ViewNode.h"

namespace velloran {

// A headless panel: a window that floats above others at a frame in window coordinates, with content
// drawn from a function whenever it is looked at. Whether it may take the keyboard focus is the
// subclass's answer. Main thread only.
class UIPanel {
public:
    // The platform's numbers, kept as given.
    struct Style {
        uint64_t styleMask = 0;       // 128: non-activating
        int64_t level = 0;            // 3: floating
        bool hasShadow = true;
        bool hidesOnDeactivate = true;
        uint64_t collectionBehavior = 0;
    };

    UIPanel(UIRect frame, Style style) : frame_(frame), style_(style) {}
    virtual ~UIPanel() = default;
    UIPanel(const UIPanel&) = delete;
    UIPanel& operator=(const UIPanel&) = delete;

    virtual bool canBecomeKey() const { return true; }
    virtual bool canBecomeMain() const { return false; }

    const Style& style() const { return style_; }
    UIRect frame() const { return frame_; }
    void setFrame(UIRect frame) { frame_ = frame; }
    bool isOpaque() const { return opaque_; }
    const std::string& backgroundColor() const { return backgroundColor_; }

    void setContent(std::function<ViewNode()> content) { content_ = std::move(content); }
    // The content as it looks now; an empty view before any content is set.
    ViewNode render() const { return content_ ? content_() : View::view({0, 0, frame_.width, frame_.height}, {}); }

    // Shows the panel above the others, whichever application is active; it takes the key focus only
    // when it can.
    void orderFront() {
        visible_ = true;
        ++orderedFront_;
        becomeKey();
    }
    void orderOut() {
        visible_ = false;
        key_ = false;
    }
    // A click into the panel: it becomes key only when it can.
    void click() {
        if (visible_) becomeKey();
    }
    // Another window or application took the keys; the panel stays on screen.
    void resignKey() {
        if (!key_) return;
        key_ = false;
        if (onResignKey) onResignKey();
    }
    bool isVisible() const { return visible_; }
    bool isKey() const { return key_; }
    // How often it was brought to the front.
    int timesOrderedFront() const { return orderedFront_; }
    // How often it became the key window.
    int timesBecameKey() const { return becameKey_; }
    // Runs each time the panel becomes the key window.
    std::function<void()> onBecameKey;
    // Runs each time another window or application takes the keys from it; hiding it is no such time.
    std::function<void()> onResignKey;

    // The keys of a key panel, as a window has them: its key equivalents first, then the focused text
    // field of its content.
    bool focus(std::string_view fieldKey) { return fields_.focus(render(), fieldKey); }
    const std::optional<std::string>& focusedField() const { return fields_.field(); }
    const TextFieldEditor* fieldEditor() const { return fields_.editor(); }
    void keyDown(uint16_t keyCode, uint64_t flags, const std::u16string& characters,
                 const std::function<std::optional<std::string>()>& paste = {}) {
        if (!performKeyEquivalent(keyCode, flags, characters)) fields_.keyDown(render(), keyCode, flags, characters, paste);
    }
    void compose(const std::u16string& text, int64_t caret) { fields_.compose(render(), text, caret); }
    void commit(const std::u16string& text) { fields_.commit(render(), text); }

protected:
    // A key-down before the focused field sees it; true when the panel took it.
    virtual bool performKeyEquivalent(uint16_t, uint64_t, const std::u16string&) { return false; }

    void setTransparent() {
        opaque_ = false;
        backgroundColor_ = "clear";
    }

private:
    void becomeKey() {
        if (key_ || !canBecomeKey()) return;
        key_ = true;
        ++becameKey_;
        if (onBecameKey) onBecameKey();
    }

    UIRect frame_;
    Style style_;
    std::function<ViewNode()> content_;
    bool opaque_ = true;
    std::string backgroundColor_;
    bool visible_ = false;
    bool key_ = false;
    int becameKey_ = 0;
    int orderedFront_ = 0;
    FieldFocus fields_;
};

}  // namespace velloran
