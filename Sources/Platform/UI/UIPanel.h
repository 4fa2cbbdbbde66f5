#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
        if (canBecomeKey()) key_ = true;
    }
    void orderOut() {
        visible_ = false;
        key_ = false;
    }
    // A click into the panel: it becomes key only when it can.
    void click() {
        if (visible_ && canBecomeKey()) key_ = true;
    }
    bool isVisible() const { return visible_; }
    bool isKey() const { return key_; }

protected:
    void setTransparent() {
        opaque_ = false;
        backgroundColor_ = "clear";
    }

private:
    UIRect frame_;
    Style style_;
    std::function<ViewNode()> content_;
    bool opaque_ = true;
    std::string backgroundColor_;
    bool visible_ = false;
    bool key_ = false;
};

}  // namespace velloran
