/*
 * Draws the quick open panel and turns typing, arrow keys, ⌘ digits and clicks into a query or a
 * picked item. Typed text reaches queryChanged(), which hands it to onQuery; rows come back
 * through setItems(), and redraw() lays them out into list_, which content() puts under the field
 * when the panel asks for its view. itemsQuery names the query the rows answer, and pickFresh()
 * compares it with query_ before a pick by key. A change to items_ or selected_ shows only after
 * redraw().
 */
#include "EditorKit/QuickOpenPanel.h"

#include <algorithm>

#include "EditorKit/PassivePanel.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextMetrics.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr double quickOpenCornerRadius = 12;
constexpr double quickOpenRowWidth = 600;
constexpr double quickOpenRowSpacing = 2;
constexpr double quickOpenHeaderHeight = 16;
// Top-down frames of the content: the search field, the line under it and the list.
constexpr UIRect quickOpenFieldFrame{16, 16, 588, 32};
constexpr UIRect quickOpenSeparatorFrame{12, 57, 596, 1};
// The list holds nine rows with snippets under the two sections a search gives (notes, then folders)
// whole: a row cut at its bottom edge reads as one more the user cannot reach.
constexpr double quickOpenListHeight = 2 * (quickOpenHeaderHeight + quickOpenRowSpacing) +
                                       QuickOpenPanel::rowsDrawn * QuickOpenPanel::rowHeightWithSnippet +
                                       (QuickOpenPanel::rowsDrawn - 1) * quickOpenRowSpacing;
constexpr UIRect quickOpenListFrame{8, 64, 604, quickOpenListHeight};
// Ties the panel's height to the list: 64 points above it, 8 below. One more drawn row adds its
// height plus 2 of spacing, and the build stops until QuickOpenPanel::height follows.
static_assert(quickOpenListFrame.y + quickOpenListFrame.height + 8 == QuickOpenPanel::height);

std::string quickOpenSection(const NavigatorItem& item, bool queryEmpty) {
    if (std::holds_alternative<NavigatorItem::Folder>(item.kind)) return "文件夹";
    return queryEmpty ? "最近" : "笔记";
}

// The snippet on one line, cut to its first characters; a CR LF is one line break.
std::string quickOpenSnippetLine(const std::string& snippet) {
    std::string line;
    for (size_t at = 0; at < snippet.size(); ++at) {
        char c = snippet[at];
        // The CR of a CR LF is skipped and its LF becomes the space, so "a\r\nb" gives "a b"; a
        // lone CR or LF gives one space too. Going byte by byte splits no character, as UTF-8 uses
        // these two values for nothing else.
        if (c == '\r' && at + 1 < snippet.size() && snippet[at + 1] == '\n') continue;
        line += c == '\n' || c == '\r' ? ' ' : c;
    }
    return Unicode::firstCharacters(line, QuickOpenPanel::snippetLength);
}

// The title, the detail, the snippet on a second line and the ⌘ digit, as one text with its runs. The
// line that ends in the ⌘ digit is cut to the row's width, so that the digit stays in the row.
ViewNode quickOpenRow(const NavigatorItem& item, size_t index, bool highlighted, std::function<void()> action) {
    auto button = View::button({}, std::move(action));
    auto append = [&button](const std::string& text, std::string_view colour, double size) {
        // Runs count in UTF-16 units, not bytes: the start is the title's length before the text
        // is added, so it must be taken first. "⌘" is three bytes but one unit.
        auto at = UTF16Offset(Unicode::utf16Length(button.title));
        button.title += text;
        button.runs.push_back(ViewRun{.range = {at, UTF16Offset(Unicode::utf16Length(text))},
                                      .foreground = std::string(colour),
                                      .size = size});
    };
    auto digit = "   ⌘" + std::to_string(index + 1);
    double room = quickOpenRowWidth - TextMetrics::width(digit, ViewFont{.size = 10});
    // The digit ends the last line. Without a snippet that is the title's line, which gives up the
    // digit's width; with one, the title has the full row and the snippet is cut to `room`
    // instead.
    double titleRoom = item.snippet.empty() ? room : quickOpenRowWidth;
    const ViewFont titleFont{.size = 14}, detailFont{.size = 11};
    auto title = TextMetrics::fitted(item.title, titleFont, titleRoom);
    append(title, SystemColors::label, 14);
    // The detail gets what the title leaves, measured on the title as already cut: a title that
    // fills its room leaves the detail almost none.
    append(TextMetrics::fitted("   " + item.detail, detailFont, titleRoom - TextMetrics::width(title, titleFont)),
           SystemColors::secondaryLabel, 11);
    if (!item.snippet.empty())
        append("\n" + TextMetrics::fitted(quickOpenSnippetLine(item.snippet), detailFont, room), SystemColors::tertiaryLabel,
               11);
    append(digit, SystemColors::tertiaryLabel, 10);
    // Its lines break only where the title does.
    button.styles = {"borderless"};
    button.font = ViewFont{.size = 14};
    button.tag = static_cast<int64_t>(index);
    button.acceptsFirstClick = true;
    button.cornerRadius = 6;
    if (highlighted) button.background = SystemColors::faintSelectedContentBackground;
    return button;
}

}  // namespace

QuickOpenPanel::QuickOpenPanel(PanelPlacement& placement)
    : placement_(placement), panel_(std::make_shared<KeyPanel>(UIRect{0, 0, width, height}, PassivePanel::floatingStyle)) {
    // The panel's callbacks hold this object weakly, so one that runs after it has gone does
    // nothing.
    std::weak_ptr<QuickOpenPanel*> weak = self_;
    // ⌘ digits count from one and rows from zero: ⌘1 picks index 0.
    panel_->onCommandDigit = [weak](int digit) {
        if (auto self = weak.lock()) (*self)->pickFresh(digit - 1);
    };
    panel_->onResignKey = [weak] {
        if (auto self = weak.lock()) (*self)->hide();
    };
    panel_->setContent([weak] {
        auto self = weak.lock();
        return self ? (*self)->content() : ViewNode{};
    });
    // Builds list_ before the panel is handed to the placement, so that its first drawing already
    // has the "no notes" line.
    redraw();
    placement_.add(panel_);
}

void QuickOpenPanel::show() {
    query_.clear();
    auto screens = placement_.screens()->screens();
    if (!screens.empty()) {
        // The platform's main screen is its first one here.
        auto mouse = placement_.screens()->mouseLocation();
        const auto& visible =
            (mouse ? PanelPlacement::screenHolding(mouse->x, mouse->y, screens) : screens.front()).visibleFrame;
        // Centred across the screen's visible frame, with the panel's middle at 0.62 of its
        // height: in a 1440 by 900 frame at the origin, the middle is at (720, 558).
        placement_.placeApart(*panel_, {visible.x + visible.width / 2 - width / 2,
                                        visible.y + 0.62 * visible.height - height / 2, width, height});
    }
    panel_->orderFront();
    panel_->focus(placeholder);
    // Asks for the rows of the empty query on each showing, since those left from the last one may
    // answer another query. query_ is cleared above, so setItems() then highlights the first row.
    if (onQuery) onQuery("");
    placement_.ui().setNeedsDisplay();
}

void QuickOpenPanel::hide() {
    panel_->orderOut();
    placement_.ui().setNeedsDisplay();
}

void QuickOpenPanel::setItems(std::vector<NavigatorItem> items) {
    items_ = std::move(items);
    auto count = static_cast<int64_t>(items_.size());
    // Keeps the highlight inside the new rows: with index 4 highlighted and three rows coming in,
    // it moves to index 2. An empty query starts at the top again.
    selected_ = count > 0 ? std::min(count - 1, selected_) : 0;
    if (query_.empty() || selected_ >= count) selected_ = 0;
    redraw();
    // Rows that come from a search while the user waits for them.
    if (panel_->isVisible()) placement_.ui().setNeedsDisplay();
}

void QuickOpenPanel::pick(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(items_.size())) return;
    // A copy, because hide() and onPick may lead to new rows replacing items_ while the item is
    // still in use.
    auto item = items_[static_cast<size_t>(index)];
    hide();
    if (onPick) onPick(item);
}

void QuickOpenPanel::pickFresh(int64_t index) {
    // Return or a ⌘ digit can come before the typed query's rows do. The search then runs here and
    // the caller waits for it, so the pick is not made from an older query's rows. The index stays
    // as given: ⌘3 with a single fresh row picks nothing, as pick() ignores an index out of range.
    if (itemsQuery != query_ && searchNow) {
        auto rows = searchNow(query_);
        itemsQuery = query_;
        setItems(std::move(rows));
    }
    pick(index);
}

bool QuickOpenPanel::command(TextCommand command) {
    // The arrows go round the drawn rows only, so the highlight never lands on an item without a
    // row.
    auto drawn = static_cast<int64_t>(std::min(items_.size(), rowsDrawn));
    switch (command) {
        case TextCommand::moveDown:
            if (drawn > 0) {
                selected_ = (selected_ + 1) % drawn;
                redraw();
            }
            return true;
        case TextCommand::moveUp:
            if (drawn > 0) {
                // Adding `drawn` first keeps the remainder from going negative: from row 0 of 9,
                // (0 + 9 - 1) % 9 is 8, the last row.
                selected_ = (selected_ + drawn - 1) % drawn;
                redraw();
            }
            return true;
        case TextCommand::insertNewline:
            pickFresh(selected_);
            return true;
        case TextCommand::cancelOperation:
            hide();
            return true;
        case TextCommand::insertLineBreak:
            return false;
    }
    return false;
}

void QuickOpenPanel::queryChanged(const std::string& text) {
    query_ = text;
    selected_ = 0;
    if (onQuery) onQuery(text);
}

void QuickOpenPanel::redraw() {
    std::vector<ViewNode> children;
    double top = 0;
    double selectedBottom = 0;
    auto place = [&](ViewNode node, double nodeWidth, double nodeHeight) {
        node.frame = UIRect{0, top, nodeWidth, nodeHeight};
        // Moves `top` past the node and its spacing, so calls must come in the order shown on
        // screen.
        top += nodeHeight + quickOpenRowSpacing;
        children.push_back(std::move(node));
    };
    if (items_.empty()) {
        place(View::text(std::string(query_.empty() ? noNotesText : nothingFoundText)), quickOpenRowWidth, rowHeight);
    } else {
        std::string section;
        std::weak_ptr<QuickOpenPanel*> weak = self_;
        for (size_t i = 0; i < std::min(items_.size(), rowsDrawn); ++i) {
            const auto& item = items_[i];
            auto title = quickOpenSection(item, query_.empty());
            // A header goes in where the section changes from the row before, so items of one
            // section must come together or its header repeats.
            if (title != section) {
                auto header = View::text(title, {"secondary"});
                header.font = ViewFont{.size = 11, .bold = true};
                header.foreground = SystemColors::secondaryLabel;
                place(std::move(header), quickOpenRowWidth, quickOpenHeaderHeight);
                section = std::move(title);
            }
            // A clicked row is one on screen: no fresh search.
            auto row = quickOpenRow(item, i, static_cast<int64_t>(i) == selected_, [weak, i] {
                if (auto self = weak.lock()) (*self)->pick(static_cast<int64_t>(i));
            });
            // Taken before place() moves `top` on: this is the highlighted row's own bottom edge.
            if (static_cast<int64_t>(i) == selected_) selectedBottom = top + (item.snippet.empty() ? rowHeight : rowHeightWithSnippet);
            place(std::move(row), quickOpenRowWidth, item.snippet.empty() ? rowHeight : rowHeightWithSnippet);
        }
    }
    // Rows given under more sections than a search makes can pass the list: it scrolls as far as the
    // highlighted row needs.
    double scrolled = std::max(0.0, selectedBottom - quickOpenListFrame.height);
    for (auto& child : children) child.frame->y -= scrolled;
    auto list = View::view(quickOpenListFrame, std::move(children));
    list.styles = {"clips"};
    list_ = View::identified("quickOpen.list", std::move(list));
}

ViewNode QuickOpenPanel::content() const {
    std::weak_ptr<QuickOpenPanel*> weak = self_;
    auto field = View::textField(std::string(placeholder), query_, [weak](const std::string& text) {
        if (auto self = weak.lock()) (*self)->queryChanged(text);
    });
    field.frame = quickOpenFieldFrame;
    field.font = ViewFont{.size = 18};
    field.styles = {"placeholder"};
    // Tells the field whether the command was handled here; once the panel object has gone, it was
    // not.
    field.onCommand = [weak](TextCommand command) {
        auto self = weak.lock();
        return self && (*self)->command(command);
    };
    auto separator = View::divider();
    separator.frame = quickOpenSeparatorFrame;
    auto view = View::view({0, 0, width, height}, {std::move(field), std::move(separator), list_});
    PanelChrome::decorate(view, quickOpenCornerRadius);
    return view;
}

}  // namespace velloran
