#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "EditorKit/NotesAX.h"
#include "EditorKit/PanelPlacement.h"
#include "EditorKit/PassivePanel.h"
#include "EditorLogic/SlashCommand.h"

namespace velloran {

// The slash menu's list under the caret: draws the commands it is given with one of them selected, and
// scrolls so that the selection stays in sight. What it lists, and when it opens and closes, is the
// slash menu's to decide (SlashMenu); the menu hides it by ordering the panel out. Main thread only.
class SlashPanel {
public:
    static constexpr double width = 310;
    static constexpr double rowHeight = 31;
    static constexpr size_t rowsShown = 8;
    // Rows kept in sight above the selected one once the list scrolls.
    static constexpr int64_t rowsAboveSelection = 5;
    static constexpr std::string_view emptyText = "没有匹配的命令";
    // Said in its place while the built-in templates are being made, one of which may be the match.
    static constexpr std::string_view templatesComingText = "模板正在创建…";
    static constexpr std::string_view hint = "↑ ↓ 选择  ·  回车执行  ·  Esc 关闭";
    static constexpr std::string_view unavailableSuffix = "（后续阶段开放）";

    explicit SlashPanel(PanelPlacement& placement);
    SlashPanel(const SlashPanel&) = delete;
    SlashPanel& operator=(const SlashPanel&) = delete;

    // Draws the items, `selected` (an index into them) highlighted, or `empty` when there are none, at
    // the caret whose bounds (accessibility coordinates) `caretBounds` reads, between two runs of
    // `unchanged`, which throws when the body is no longer as the caller read it. A failure before the
    // panel moves leaves it as it was; a failure of the second check hides it. READ_FAILED without a
    // screen.
    void show(const std::vector<SlashCommand>& items, int64_t selected, const std::function<void()>& unchanged,
              const std::function<SessionRect()>& caretBounds, std::string_view empty = emptyText);
    // The same at the snapshot's caret, while the focused body still shows that note exactly as the
    // snapshot read it, the same selection and no composition (CONFLICT otherwise).
    void show(const std::vector<SlashCommand>& items, int64_t selected, const EditorSnapshot& snapshot,
              NotesAX& notesAX, std::string_view empty = emptyText);

    const std::shared_ptr<PassivePanel>& panel() const { return panel_; }

    // The index of the first item drawn: the list scrolls only once the selection passes the sixth
    // row, and the last page is always full.
    static size_t firstShown(size_t count, int64_t selected);

private:
    PanelPlacement& placement_;
    std::shared_ptr<PassivePanel> panel_;
};

}  // namespace velloran
