/*
 * Draws the slash menu's list and places it beside the caret. Each show checks the note, measures
 * the caret, picks the window of rows that holds the selection, asks the placement for a frame and
 * builds the content to that frame before ordering the panel front. The panel keeps no list or
 * selection of its own: the caller passes both each time, and handles what a failed check throws.
 */
#include "EditorKit/SlashPanel.h"

#include <algorithm>
#include <string>

#include "Platform/UI/SystemColors.h"

namespace velloran {

namespace {

constexpr double slashCornerRadius = 8;
constexpr double slashInset = 12;
constexpr double labelHeight = 24;
// The top margin and the hint line under the rows.
constexpr double chromeHeight = 40;
constexpr double firstRowTop = 11;
constexpr double hintBottom = 8;
constexpr double hintHeight = 18;
constexpr double caretGap = 4;

ViewNode rowLabel(const SlashCommand& command, bool isSelected, double top, double labelWidth) {
    std::string title = command.title + "  ·  " + command.group;
    if (!command.available) title += SlashPanel::unavailableSuffix;
    auto label = View::text(std::move(title));
    label.frame = UIRect{slashInset, top, labelWidth, labelHeight};
    label.font = ViewFont{.size = 13};
    // Selection wins over availability in the colours, so a selected unavailable command is told
    // apart only by its suffix.
    if (isSelected) {
        label.background = SystemColors::selectedContentBackground;
        label.foreground = SystemColors::alternateSelectedControlText;
    } else {
        label.foreground = command.available ? SystemColors::label : SystemColors::secondaryLabel;
    }
    return label;
}

ViewNode content(const std::vector<SlashCommand>& items, int64_t selected, size_t start, double panelWidth,
                 double panelHeight, std::string_view emptyText) {
    double labelWidth = panelWidth - 2 * slashInset;
    std::vector<ViewNode> children;
    size_t end = std::min(items.size(), start + SlashPanel::rowsShown);
    for (size_t index = start; index < end; ++index) {
        // The row's place counts from `start`, while the selection is compared by its index in the
        // whole list.
        double top = firstRowTop + SlashPanel::rowHeight * static_cast<double>(index - start);
        children.push_back(rowLabel(items[index], static_cast<int64_t>(index) == selected, top, labelWidth));
    }
    if (items.empty()) {
        auto empty = View::text(std::string(emptyText));
        empty.frame = UIRect{slashInset, firstRowTop, labelWidth, labelHeight};
        children.push_back(std::move(empty));
    }
    auto hintLabel = View::text(std::string(SlashPanel::hint), {"secondary"});
    hintLabel.frame = UIRect{slashInset, panelHeight - hintBottom - hintHeight, labelWidth, hintHeight};
    hintLabel.font = ViewFont{.size = 11};
    hintLabel.foreground = SystemColors::secondaryLabel;
    children.push_back(std::move(hintLabel));
    auto view = View::view({0, 0, panelWidth, panelHeight}, std::move(children));
    PanelChrome::decorate(view, slashCornerRadius);
    return view;
}

}  // namespace

SlashPanel::SlashPanel(PanelPlacement& placement)
    : placement_(placement), panel_(std::make_shared<PassivePanel>(UIRect{0, 0, width, 300}, PassivePanel::floatingStyle)) {
    placement_.add(panel_);
}

// Signed arithmetic, since a list shorter than a page makes `lastPage` negative; it is then raised
// to 0. Near the end, `lastPage` caps the start so that the page stays full.
size_t SlashPanel::firstShown(size_t count, int64_t selected) {
    auto lastPage = static_cast<int64_t>(count) - static_cast<int64_t>(rowsShown);
    return static_cast<size_t>(std::min(std::max<int64_t>(lastPage, 0), std::max<int64_t>(selected - rowsAboveSelection, 0)));
}

void SlashPanel::show(const std::vector<SlashCommand>& items, int64_t selected, const std::function<void()>& unchanged,
                      const std::function<SessionRect()>& caretBounds, std::string_view empty) {
    unchanged();
    auto caret = caretBounds();
    size_t start = firstShown(items.size(), selected);
    // At least one row, to leave room for the text of an empty list.
    size_t rows = std::max<size_t>(std::min(items.size() - start, rowsShown), 1);
    auto frame = placement_.placeBeside(*panel_, {caret, {width, static_cast<double>(rows) * rowHeight + chromeHeight}, caretGap});
    // Built now and captured by value, so drawing later doesn't depend on the caller's `items`.
    panel_->setContent([drawn = content(items, selected, start, frame.width, frame.height, empty)] { return drawn; });
    panel_->orderFrontChecked(unchanged);
}

void SlashPanel::show(const std::vector<SlashCommand>& items, int64_t selected, const EditorSnapshot& snapshot,
                      NotesAX& notesAX, std::string_view empty) {
    // The reading `checked` returns is dropped: here it serves only to throw, and the caret comes
    // from `snapshot`.
    show(
        items, selected, [&] { notesAX.checked(snapshot, true); },
        [&] { return snapshot.sessionBounds(snapshot.selection); }, empty);
}

}  // namespace velloran
