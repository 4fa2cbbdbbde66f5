#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/KeyPanel.h"
#include "EditorKit/NoteNavigator.h"
#include "EditorKit/PanelPlacement.h"

namespace velloran {

// Quick open's floating search box: a search field over the rows it is given, nine of them drawn under
// section headers, picked with the arrow keys and Return, with ⌘1 … ⌘9 or with a click. It knows
// nothing of notes: the runtime fills it through `setItems` and hears of the typed query and the pick
// through the callbacks. Hidden by a pick, Escape, or the panel losing the keys. Main thread only.
class QuickOpenPanel {
public:
    static constexpr double width = 620;
    static constexpr double height = 466;
    static constexpr size_t rowsDrawn = 9;
    static constexpr size_t snippetLength = 70;
    static constexpr double rowHeight = 26;
    static constexpr double rowHeightWithSnippet = 38;
    // The search field's placeholder, by which the field is known.
    static constexpr std::string_view placeholder = "搜索笔记或文件夹…";
    static constexpr std::string_view noNotesText = "还没有笔记";
    static constexpr std::string_view nothingFoundText = "没有找到";

    explicit QuickOpenPanel(PanelPlacement& placement);
    QuickOpenPanel(const QuickOpenPanel&) = delete;
    QuickOpenPanel& operator=(const QuickOpenPanel&) = delete;

    // Empties the field, centres the panel on the screen under the pointer at 62 % of its height, gives
    // the field the keys and asks for the empty query.
    void show();
    void hide();
    // Replaces the rows; the highlight stays where it was when it still can, and goes to the first row
    // while the field is empty.
    void setItems(std::vector<NavigatorItem> items);
    // Hides the panel and hands the row on; an index without a row does nothing.
    void pick(int64_t index);
    // The same, after bringing the rows up to date with the field when they were found for other text.
    void pickFresh(int64_t index);

    // Called with the field's text when it changes, and with the empty text when the panel shows.
    std::function<void(const std::string&)> onQuery;
    // Called with the picked row once the panel is hidden.
    std::function<void(const NavigatorItem&)> onPick;
    // The text `items` were found for; the runtime sets it before each setItems.
    std::string itemsQuery;
    // A search run at once, for a pick that comes before the rows for the field's text.
    std::function<std::vector<NavigatorItem>(const std::string&)> searchNow;

    const std::string& query() const { return query_; }
    const std::vector<NavigatorItem>& items() const { return items_; }
    int64_t selected() const { return selected_; }
    const std::shared_ptr<KeyPanel>& panel() const { return panel_; }

    // A key in the search field that edits nothing: ↑ and ↓ move the highlight around the drawn rows,
    // Return picks it, Escape hides the panel. False for any other.
    bool command(TextCommand command);
    // What the field reports after an edit.
    void queryChanged(const std::string& text);

private:
    // Draws the rows again: the field's text decides the headers.
    void redraw();
    ViewNode content() const;

    PanelPlacement& placement_;
    std::shared_ptr<KeyPanel> panel_;
    std::string query_;
    std::vector<NavigatorItem> items_;
    int64_t selected_ = 0;
    ViewNode list_;
    // The drawn rows and the field may outlive this object in the application's lists: they hold it weakly.
    std::shared_ptr<QuickOpenPanel*> self_ = std::make_shared<QuickOpenPanel*>(this);
};

}  // namespace velloran
