#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/NoteNavigator.h"
#include "EditorKit/PanelPlacement.h"
#include "EditorKit/PassivePanel.h"
#include "Platform/Desktop/SessionValue.h"

namespace velloran {

// A heading line of the note being edited.
struct OutlineHeading {
    std::string title;  // trimmed, attachment characters removed
    int level = 1;      // 1 title, 2 heading, 3 subheading
    UTF16Offset location;  // the start of its line in the body
    bool operator==(const OutlineHeading&) const = default;
};

// The narrow panel docked to the right of the Notes window: the note's headings above (a click puts
// the caret there), the notes linking to it below (a click opens one). It never takes the keys, and its
// rows act on the first click. What it lists and what the clicks do are the runtime's. Main thread only.
class OutlinePanel {
public:
    static constexpr double width = 240;
    static constexpr double inset = 12;
    static constexpr double rowWidth = 216;
    static constexpr double spacing = 2;
    static constexpr double minimumHeight = 120;
    // A short Notes window still gets this much room.
    static constexpr double windowHeightFloor = 200;
    static constexpr double gap = 8;
    // Inside the Notes window's right edge when there is no room beside it.
    static constexpr double insideGap = 12;
    static constexpr double cornerRadius = 10;
    static constexpr std::string_view headingsHeader = "目录";
    static constexpr std::string_view noHeadings = "这篇笔记没有标题";
    static constexpr std::string_view noBacklinks = "没有笔记链接到这里";

    explicit OutlinePanel(PanelPlacement& placement);
    OutlinePanel(const OutlinePanel&) = delete;
    OutlinePanel& operator=(const OutlinePanel&) = delete;

    // Redraws both lists and places the panel beside `window`, the Notes window's frame in accessibility
    // coordinates (all zeros when it could not be read), then shows it. Without a screen it stays as it
    // was.
    void show(std::vector<OutlineHeading> headings, std::vector<NavigatorItem> backlinks, const SessionRect& window);

    void hide() { panel_->orderOut(); }
    bool isVisible() const { return panel_->isVisible(); }

    // A click on the heading row or the backlink row of that index; nothing when the index no longer
    // matches what is shown, and nothing for a folder row.
    void jump(int64_t index);
    void open(int64_t index);

    std::function<void(UTF16Offset location)> onJump;
    std::function<void(const std::string& uuid)> onOpen;

    const std::vector<OutlineHeading>& headings() const { return headings_; }
    const std::vector<NavigatorItem>& backlinks() const { return backlinks_; }
    const std::shared_ptr<PassivePanel>& panel() const { return panel_; }

    // The panel's height for content of that fitting height beside a window that tall: at least 120,
    // at most the window's height, never held below 200 by a smaller window.
    static double height(double fit, double windowHeight);
    // The panel's frame in window coordinates beside `window` (accessibility coordinates); none without
    // a screen.
    static std::optional<UIRect> frame(const SessionRect& window, double height, const std::vector<Screen>& screens);
    // The heading row's title: four blanks per level below the first.
    static std::string rowTitle(const OutlineHeading& heading);

private:
    PanelPlacement& placement_;
    std::shared_ptr<PassivePanel> panel_;
    std::vector<OutlineHeading> headings_;
    std::vector<NavigatorItem> backlinks_;
    // The drawn rows may outlive the panel object in the application's list: they hold this weakly.
    std::shared_ptr<OutlinePanel*> self_ = std::make_shared<OutlinePanel*>(this);
};

}  // namespace velloran
