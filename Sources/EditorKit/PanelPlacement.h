#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "EditorKit/NoteArea.h"
#include "Platform/Desktop/Screens.h"
#include "Platform/Desktop/SessionValue.h"
#include "Platform/UI/UIApplication.h"
#include "Platform/UI/UIGeometry.h"
#include "Platform/UI/UIPanel.h"

namespace velloran {

// The one rule that places the editor layer's floating panels, so that a click lands on what the user
// sees: no panel stands over another's controls, and none over the selection it stands beside, the note's
// title or, where it has room, Notes' list and toolbar.
//
// A panel beside the selection (the toolbar, a skill's progress or result, the message beside the caret,
// the slash menu) takes the nearest place clear of the selection, of the note's title and of every other
// panel shown: in line with the selection, beside it or stacked beyond the panels in the way, on its
// preferred side, then on the other; then beside those panels. A panel given the text around the selection
// never covers the selection's lines, and also tries level with the selection, after the text there: first
// where the user types on (the message beside the caret), else right after the place on its preferred side
// (the toolbar); of the places clear of all that, it takes the first that also leaves the rest of that text
// readable, else the first. A panel keeps to the part of the window that shows the note, whatever else
// stands there: outside it, it would stand over Notes' list or past the window. Where that part has no
// clear place, the panel takes the one there that covers the least of the others, or where it would stand
// alone when neither side has room, kept inside as far as it fits. The panels already shown stay, so that
// nothing moves under the pointer as another comes. A panel
// placed by a rule of its own (the assistant and the outline beside the Notes window, quick open
// mid-screen) keeps its own place unless another such panel stands there, when it moves level with it
// beside that one where the screen has room, or as near as that below the note's title where level with it
// would cover the title; the panels beside the selection that it then covers move clear of it. Main thread
// only.
class PanelPlacement {
public:
    enum class Side { below, above };

    // A panel beside the selection: its size, how far it keeps from the selection and from the other
    // panels, and the side it takes where the screen has room.
    struct Beside {
        SessionRect selection;  // accessibility coordinates
        SessionSize size;
        double gap = 4;
        Side preferred = Side::below;
        // Text near the selection (accessibility coordinates), its own lines with the room to type on,
        // which the panel never covers, and the lines around them, which it leaves readable where it can.
        std::vector<SessionRect> text;
        // Whether the user types on at the selection, so that standing level with it comes first.
        bool levelFirst = true;
    };

    // How far a panel placed by its own rule keeps from another it moves beside.
    static constexpr double apartGap = 8;

    // The screen whose frame holds the point (window coordinates), else the first; `screens` is not empty.
    static const Screen& screenHolding(double x, double y, const std::vector<Screen>& screens);
    // A panel's frame, in window coordinates, beside the selection as the rule above places it among
    // `taken` (window coordinates) at the note `note`, inside the visible frame of the screen that shows
    // the selection's lower left corner (else the first), at most `size` large. Throws READ_FAILED when
    // there is no screen.
    static UIRect besideSelection(const Beside& request, const std::vector<Screen>& screens,
                                  const std::vector<UIRect>& taken = {},
                                  const std::optional<NoteArea>& note = std::nullopt);
    // The frame a panel placed by its own rule at `own` takes among `taken`: `own` when it is clear of
    // them, else the nearest place level with it beside one of them, or below the title of `note` where
    // level with it covers that, inside the visible frame of the screen that holds its middle; `own`
    // again when there is none.
    static UIRect apart(const UIRect& own, const std::vector<Screen>& screens, const std::vector<UIRect>& taken,
                        const std::optional<NoteArea>& note = std::nullopt);
    // Whether two frames share more than an edge.
    static bool overlap(const UIRect& a, const UIRect& b);

    PanelPlacement(UIApplication& ui, std::shared_ptr<Screens> screens);
    PanelPlacement(const PanelPlacement&) = delete;
    PanelPlacement& operator=(const PanelPlacement&) = delete;

    // The note in front as it stands now, read as each panel is placed: set by the runtime; without it
    // the panels keep to the screen alone.
    std::function<std::optional<NoteArea>()> noteArea;

    UIApplication& ui() const { return ui_; }
    const std::shared_ptr<Screens>& screens() const { return screens_; }
    // Adds the panel to the application's, as one this rule keeps apart from the others.
    void add(std::shared_ptr<UIPanel> panel);
    // Sets the frame of `panel` beside the selection, among the other panels on screen, and keeps the
    // request, should a panel placed by its own rule come over it later. Throws READ_FAILED without a
    // screen, leaving the frame as it was.
    UIRect placeBeside(UIPanel& panel, const Beside& request);
    // Sets the frame of `panel`, whose own rule puts it at `own`, among the other panels placed so; the
    // panels beside the selection that it covers move clear of it.
    UIRect placeApart(UIPanel& panel, const UIRect& own);

private:
    struct Placed {
        std::weak_ptr<UIPanel> panel;
        std::optional<Beside> beside;  // none: placed by its own rule
    };

    // The frames of the panels on screen but `except`; with `beside` false, only those placed by their
    // own rule.
    std::vector<UIRect> taken(const UIPanel& except, bool beside) const;
    Placed* entry(const UIPanel& panel);
    std::optional<NoteArea> note() const;

    UIApplication& ui_;
    std::shared_ptr<Screens> screens_;
    std::vector<Placed> placed_;
};

}  // namespace velloran
