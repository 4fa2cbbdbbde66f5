#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/NotesAX.h"
#include "EditorKit/PanelPlacement.h"
#include "EditorKit/PassivePanel.h"

namespace velloran {

// The message panel: one text beside the selection in the Notes body, floating above Notes without
// taking its keyboard focus, as large as the text needs to be read whole. Created once by the editor
// runtime; its panel is reused for every message. Main thread only.
class PanelHost {
public:
    // A message wraps within this width, and the panel grows as many lines high as it takes.
    static constexpr double widest = 360;
    static constexpr double margin = 12;
    static constexpr double lineHeight = 19;
    static constexpr double fontSize = 13;

    // The panel's size for a message at most `widest` wide: as wide as its longest line, with room for
    // one more character, and as high as its lines wrapped within that width.
    static SessionSize sizeFor(std::string_view message, double widest);

    explicit PanelHost(PanelPlacement& placement);
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    // Shows the message beside the selection whose bounds (accessibility coordinates) `selectionBounds`
    // reads, narrower and higher where the screen has less room than `widest`, between two runs of
    // `unchanged`, which throws when the note is no longer as the caller read it; on the side `side` says
    // where the screen has room, leaving readable what `textNear` gives of the text within a reach of the
    // selection (PanelPlacement). A failure before the panel moves leaves it as it was; a failure of the
    // second check hides it. Throws READ_FAILED without a screen, and whatever the readers throw.
    void show(const std::string& message, const std::function<void()>& unchanged,
              const std::function<SessionRect()>& selectionBounds,
              PanelPlacement::Side side = PanelPlacement::Side::below,
              const std::function<std::vector<SessionRect>(double reach)>& textNear = {});
    // Shows the message beside the snapshot's selection and not over the text the user types there
    // (textAround()), while `unchanged` holds.
    void show(const std::string& message, const EditorSnapshot& snapshot, const std::function<void()>& unchanged,
              PanelPlacement::Side side = PanelPlacement::Side::below);
    // As above, while the focused body still shows that note exactly as the snapshot read it, the same
    // selection and no composition (CONFLICT otherwise).
    void show(const std::string& message, const EditorSnapshot& snapshot, NotesAX& notesAX,
              PanelPlacement::Side side = PanelPlacement::Side::below);
    // How far past its line's end the user may type while a message stands beside it.
    static constexpr double typingRoom = 120;
    // The text a panel beside the snapshot's selection leaves readable: the selection's lines with `room`
    // after them for what the user types on (of a paragraph that wraps, the rows that hold the selection),
    // the paragraph's other rows, and the lines within `reach` above and below, each by the bounds of its
    // text. Unreadable bounds leave a line out.
    static std::vector<SessionRect> textAround(const EditorSnapshot& snapshot, double reach, double room = typingRoom);
    void hide() { panel_->orderOut(); }
    bool isVisible() const { return panel_->isVisible(); }
    // The text of the last show.
    const std::string& message() const { return message_; }
    // Counts the shows: a caller knows its own message by the count its show left.
    uint64_t shows() const { return shows_; }
    const PassivePanel& panel() const { return *panel_; }

private:
    PanelPlacement& placement_;
    std::shared_ptr<PassivePanel> panel_;
    std::string message_;
    uint64_t shows_ = 0;
};

}  // namespace velloran
