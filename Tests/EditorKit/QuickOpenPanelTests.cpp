// The quick-open panel: what it draws of the rows it is given, its highlight, and how a key or a click
// picks a row.
#include "EditorKit/QuickOpenPanel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Desktop/EventPosting.h"
#include "Platform/Desktop/USKeyboard.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextMetrics.h"
#include "Tests/EditorKit/FixedScreens.h"

using namespace velloran;

namespace {

// The key codes do not follow the digits: 0 is 29, 3 is 20 and 7 is 26. They cannot be worked out
// from one another, so each one used is written down.
constexpr uint16_t quickOpenKey0 = 29;
constexpr uint16_t quickOpenKey3 = 20;
constexpr uint16_t quickOpenKey7 = 26;

// The UUID is made from the title, so rows with different titles differ in both. The folder is the
// same for each note, and drawn rows show it after the title.
NavigatorItem quickOpenNoteRow(std::string title, std::string snippet = {}) {
    return {NavigatorItem::Note{"UUID-" + title}, title, "工作", std::move(snippet)};
}
NavigatorItem quickOpenFolderRow(std::string title) { return {NavigatorItem::Folder{{"工作", title}}, title, "工作 / " + title + " · 3 条", ""}; }

// Counts from 1, so the number in a title is the digit that picks the row: 笔记3 goes with ⌘3.
std::vector<NavigatorItem> quickOpenNoteRows(size_t count) {
    std::vector<NavigatorItem> rows;
    for (size_t i = 1; i <= count; ++i) rows.push_back(quickOpenNoteRow("笔记" + std::to_string(i)));
    return rows;
}

// A shown panel over one laptop screen, its picks recorded.
struct QuickOpenBed {
    // The callbacks are set before show(), because showing already asks for the empty query and
    // the record has to begin with it. They hold the address of the bed, so a bed must stay where
    // it was made.
    QuickOpenBed() {
        quickOpen.onPick = [this](const NavigatorItem& item) { picked.push_back(item.title); };
        quickOpen.onQuery = [this](const std::string& query) { queries.push_back(query); };
        quickOpen.show();
    }
    // Types into the focused search field, a character at a time.
    void type(const std::u16string& text) {
        // One key event for each character, so a word of two characters makes two queries.
        for (char16_t c : text) quickOpen.panel()->keyDown(0, 0, std::u16string(1, c));
    }
    // Sends no characters with the key, so what happens comes from the key code and the flags.
    void key(uint16_t keyCode, uint64_t flags = 0) { quickOpen.panel()->keyDown(keyCode, flags, u""); }
    // The list as drawn: headers as "# title", rows by their first line, the highlighted one with "*".
    std::vector<std::string> drawn() {
        auto tree = quickOpen.panel()->render();
        std::vector<std::string> lines;
        for (const auto& child : View::findIdentified(tree, "quickOpen.list")->children) {
            if (child.kind != ViewNode::Kind::button) {
                lines.push_back("# " + child.title);
                continue;
            }
            // Three spaces part the title from the folder in a row's text, so the cut leaves the
            // bare title. A title holding three spaces itself would be cut short here.
            auto line = child.title.substr(0, child.title.find("   "));
            // The highlighted row is told by its background; rows without a highlight have an
            // empty one.
            lines.push_back(child.background.empty() ? line : "*" + line);
        }
        return lines;
    }
    // The row button at that index, of the list as drawn now.
    const ViewNode* row(size_t index) {
        // The tree is kept in the bed because the returned pointer leads into it. The next call
        // replaces the tree, so a row fetched earlier must not be used after it.
        drawnTree = quickOpen.panel()->render();
        auto buttons = View::findAll(drawnTree, ViewNode::Kind::button);
        return index < buttons.size() ? buttons[index] : nullptr;
    }

    UIApplication ui;
    // Members are built in this order: the placement needs the application, and the panel needs
    // the placement.
    PanelPlacement placement{ui, std::make_shared<FixedScreens>(std::vector{laptopScreen})};
    QuickOpenPanel quickOpen{placement};
    std::vector<std::string> picked;
    std::vector<std::string> queries;
    ViewNode drawnTree;
};

}  // namespace

TEST(QuickOpenPanel, ShowsCentredWithAnEmptyFocusedFieldAndAsksForTheEmptyQuery) {
    QuickOpenBed bed;
    // Text left from an earlier showing, which the second show() has to clear.
    bed.type(u"周报");
    bed.quickOpen.hide();
    bed.quickOpen.show();
    EXPECT_TRUE(bed.quickOpen.panel()->isVisible());
    EXPECT_TRUE(bed.quickOpen.panel()->isKey());
    EXPECT_EQ(bed.quickOpen.panel()->focusedField(), std::string(QuickOpenPanel::placeholder));
    EXPECT_EQ(bed.quickOpen.query(), "");
    // The first empty query comes from the bed's own show(), then one for each character, and the
    // last one from showing again.
    EXPECT_EQ(bed.queries, (std::vector<std::string>{"", "周", "周报", ""}));
    // Its centre at 62 % of the visible height, from the bottom.
    EXPECT_EQ(bed.quickOpen.panel()->frame(), (UIRect{410, 80 + 0.62 * 795 - 233, 620, 466}));
}

TEST(QuickOpenPanel, DrawsNineRowsUnderSectionHeadersOrSaysThereAreNone) {
    struct Case {
        const char* name;
        std::u16string typed;
        std::vector<NavigatorItem> rows;
        std::vector<std::string> drawn;
    };
    // The same empty list reads differently with and without typed text. An empty field puts its
    // rows under one header for recent notes, while a typed query gets a header for each kind.
    const Case cases[] = {
        {"nothing recent", u"", {}, {"# 还没有笔记"}},
        {"nothing found", u"x", {}, {"# 没有找到"}},
        {"recent notes", u"", {quickOpenNoteRow("甲"), quickOpenNoteRow("乙")}, {"# 最近", "*甲", "乙"}},
        {"notes then a folder", u"x", {quickOpenNoteRow("甲"), quickOpenNoteRow("乙"), quickOpenFolderRow("周报")},
         {"# 笔记", "*甲", "乙", "# 文件夹", "周报"}},
        {"twelve rows", u"", quickOpenNoteRows(12),
         {"# 最近", "*笔记1", "笔记2", "笔记3", "笔记4", "笔记5", "笔记6", "笔记7", "笔记8", "笔记9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuickOpenBed bed;
        // Typing comes before the rows, so the query is in place when the list is given. An empty
        // string sends no key at all.
        bed.type(c.typed);
        bed.quickOpen.setItems(c.rows);
        EXPECT_EQ(bed.drawn(), c.drawn);
    }
}

TEST(QuickOpenPanel, ARowWithASnippetShowsItOnOneLineUnderTheTitleAndIsTaller) {
    QuickOpenBed bed;
    bed.quickOpen.setItems({quickOpenNoteRow("甲", "a\nb\r\nc" + std::string(80, 'x')), quickOpenNoteRow("乙")});
    const auto* first = bed.row(0);
    ASSERT_TRUE(first);
    // The breaks, "\r\n" as one, each become a single space. "a b c" is 5 characters and 65 x
    // follow, so the snippet is cut at 70 of its characters. The digit stands on the last line of
    // the row, here the snippet's.
    EXPECT_EQ(first->title, "甲   工作\na b c" + std::string(65, 'x') + "   ⌘1");
    EXPECT_EQ(first->frame->height, QuickOpenPanel::rowHeightWithSnippet);
    // The runs are title, folder, snippet and digit, so index 2 is the snippet.
    EXPECT_EQ(first->runs.at(2).foreground, SystemColors::tertiaryLabel);
    // Drawn in the sizes of its parts, so that both lines fit the row.
    std::vector<double> sizes;
    for (const auto& run : first->runs) sizes.push_back(run.size);
    EXPECT_EQ(sizes, (std::vector<double>{14, 11, 11, 10}));
    EXPECT_EQ(bed.row(1)->title, "乙   工作   ⌘2");
    EXPECT_EQ(bed.row(1)->frame->height, QuickOpenPanel::rowHeight);
}

TEST(QuickOpenPanel, EveryRowKeepsItsCommandDigitAndTheHighlightedRowStaysInTheList) {
    QuickOpenBed bed;
    bed.type(u"项目");
    std::string chinese;
    for (int i = 0; i < 80; ++i) chinese += "项";
    std::vector<NavigatorItem> rows;
    for (size_t i = 1; i <= 9; ++i) rows.push_back(quickOpenNoteRow("项目" + std::to_string(i), chinese));
    // One row has a long title and no snippet, so its digit ends the title line. Both kinds of
    // line have to be shortened to leave room for the digit.
    rows[1] = quickOpenNoteRow(chinese);
    bed.quickOpen.setItems(rows);
    // The line that ends in the digit fits the row, however long the snippet or the title.
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const auto* row = bed.row(i);
        ASSERT_TRUE(row);
        auto digit = "   ⌘" + std::to_string(i + 1);
        ASSERT_TRUE(row->title.ends_with(digit));
        // A row without a snippet has no line break, and then the whole title is the last line.
        auto lastLine = row->title.substr(row->title.rfind('\n') == std::string::npos ? 0 : row->title.rfind('\n') + 1);
        auto line = lastLine.substr(0, lastLine.size() - digit.size());
        // The digit's run comes last; the one before it gives the size in which the rest of the
        // line is measured.
        double size = row->runs.at(row->runs.size() - 2).size;
        // The line and its digit may take 600 of the panel's 620 points.
        EXPECT_LE(TextMetrics::width(line, ViewFont{.size = size}) + TextMetrics::width(digit, ViewFont{.size = 10}), 600);
        EXPECT_TRUE(line.ends_with("…")) << line;
    }
    // Nine rows with snippets show whole under a header for notes and one for folders, whichever is
    // highlighted: ↑ from the first row highlights the ninth, and nothing scrolls.
    for (auto& row : rows) row.snippet = chinese;
    // Making the last row a folder adds a second header, so the list is at its tallest: nine rows
    // with snippets and two headers.
    rows.back().kind = NavigatorItem::Folder{{"项目"}};
    bed.quickOpen.setItems(rows);
    // Returns a copy of the node, since the rendered tree it is found in is gone at the end of the
    // statement.
    auto list = [&] { return *View::findIdentified(bed.quickOpen.panel()->render(), "quickOpen.list"); };
    EXPECT_EQ(list().styles, std::vector<std::string>{"clips"});
    auto highlighted = [&] {
        for (const auto& child : list().children)
            if (!child.background.empty()) return *child.frame;
        return UIRect{};
    };
    auto allWhole = [&] {
        double listHeight = list().frame->height;
        for (const auto& child : list().children)
            if (child.frame->y < 0 || child.frame->y + child.frame->height > listHeight) return false;
        return true;
    };
    EXPECT_EQ(highlighted().y, 18) << "under the header";
    EXPECT_TRUE(allWhole());
    bed.key(USKeyboard::upArrow);
    // The first header of 18, eight rows with a gap of 2 after each, then the folder header of 18:
    // that is where the ninth row starts.
    EXPECT_EQ(highlighted().y, 18 + 8 * (QuickOpenPanel::rowHeightWithSnippet + 2) + 18);
    EXPECT_TRUE(allWhole());
    bed.key(USKeyboard::downArrow);
    EXPECT_EQ(highlighted().y, 18);
}

TEST(QuickOpenPanel, TheHighlightWrapsWithinTheDrawnRowsAndSurvivesANewListOnlyWhileTextIsTyped) {
    QuickOpenBed bed;
    bed.quickOpen.setItems(quickOpenNoteRows(12));
    bed.key(USKeyboard::upArrow);
    // Twelve rows are given but nine are drawn, so the wrap goes to index 8 and not to 11, which
    // nobody could see.
    EXPECT_EQ(bed.quickOpen.selected(), 8) << "up from the first goes to the ninth, never beyond";
    bed.key(USKeyboard::downArrow);
    EXPECT_EQ(bed.quickOpen.selected(), 0);

    bed.key(USKeyboard::downArrow);
    bed.quickOpen.setItems(quickOpenNoteRows(5));
    EXPECT_EQ(bed.quickOpen.selected(), 0) << "an empty field highlights the first row";

    bed.type(u"x");
    // With text in the field the highlight keeps its index through a new list. Two steps down give
    // 2, which holds for five rows, drops to 1 for a list of two, and to 0 for an empty one.
    bed.quickOpen.setItems(quickOpenNoteRows(5));
    bed.key(USKeyboard::downArrow);
    bed.key(USKeyboard::downArrow);
    bed.quickOpen.setItems(quickOpenNoteRows(5));
    EXPECT_EQ(bed.quickOpen.selected(), 2);
    bed.quickOpen.setItems(quickOpenNoteRows(2));
    EXPECT_EQ(bed.quickOpen.selected(), 1);
    bed.quickOpen.setItems({});
    EXPECT_EQ(bed.quickOpen.selected(), 0);
}

TEST(QuickOpenPanel, CommandDigitsPickTheirRowAndOtherCommandKeysReachTheField) {
    struct Case {
        const char* name;
        uint16_t keyCode;
        uint64_t flags;
        std::vector<std::string> picked;
    };
    // A digit picks with ⌘ alone: adding ⇧ or ⌥ picks nothing. Neither does a digit without a row,
    // be it 0 or one past the end of the list.
    const Case cases[] = {
        {"⌘3", quickOpenKey3, EventFlags::command, {"笔记3"}},
        {"⌘7 with three rows", quickOpenKey7, EventFlags::command, {}},
        {"⌘0", quickOpenKey0, EventFlags::command, {}},
        {"⇧⌘3", quickOpenKey3, EventFlags::command | EventFlags::shift, {}},
        {"⌥⌘3", quickOpenKey3, EventFlags::command | EventFlags::option, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuickOpenBed bed;
        bed.quickOpen.setItems(quickOpenNoteRows(3));
        bed.key(c.keyCode, c.flags);
        EXPECT_EQ(bed.picked, c.picked);
        // An empty expected list means nothing was picked, and then the panel has to stay open.
        EXPECT_EQ(bed.quickOpen.panel()->isVisible(), c.picked.empty()) << "a pick hides the panel first";
    }
    QuickOpenBed bed;
    bed.type(u"周末");
    bed.key(USKeyboard::a, EventFlags::command);
    EXPECT_EQ(bed.quickOpen.panel()->fieldEditor()->selection(), (UTF16Range{0_u16, 2_u16})) << "⌘A selects the field's text";
}

TEST(QuickOpenPanel, APickBeforeTheRowsOfTheTypedTextSearchesForThemFirst) {
    QuickOpenBed bed;
    std::vector<std::string> searched;
    bed.quickOpen.searchNow = [&searched](const std::string& query) {
        searched.push_back(query);
        return std::vector<NavigatorItem>{quickOpenNoteRow(query + "1"), quickOpenNoteRow(query + "2")};
    };
    // itemsQuery names the query the rows belong to. Here the rows are for the empty query, and
    // the typing that follows leaves them out of date.
    bed.quickOpen.itemsQuery = "";
    bed.quickOpen.setItems(quickOpenNoteRows(3));
    bed.type(u"周末");
    bed.key(USKeyboard::returnKey);
    // Return must not pick 笔记1 from the old rows. The panel searches for the typed text on the
    // spot and takes the highlighted row of that result.
    EXPECT_EQ(searched, (std::vector<std::string>{"周末"}));
    EXPECT_EQ(bed.picked, (std::vector<std::string>{"周末1"}));

    // Rows of the text typed: a click and a digit pick from them without a search.
    bed.quickOpen.show();
    bed.quickOpen.itemsQuery = "";
    bed.quickOpen.setItems(quickOpenNoteRows(3));
    bed.key(quickOpenKey3, EventFlags::command);
    bed.quickOpen.show();
    // Rows and itemsQuery are still those set before the last pick, so the click finds 笔记2 without
    // a new list.
    ASSERT_TRUE(bed.row(1));
    View::click(*bed.row(1));
    EXPECT_EQ(searched.size(), 1u);
    EXPECT_EQ(bed.picked, (std::vector<std::string>{"周末1", "笔记3", "笔记2"}));
}

TEST(QuickOpenPanel, EscapeOrLosingTheKeysHidesItWithoutAPick) {
    QuickOpenBed bed;
    bed.quickOpen.setItems(quickOpenNoteRows(3));
    bed.key(USKeyboard::escape);
    EXPECT_FALSE(bed.quickOpen.panel()->isVisible());
    bed.quickOpen.show();
    // Stands for the keyboard going to another window; the panel closes as it does on Escape.
    bed.quickOpen.panel()->resignKey();
    EXPECT_FALSE(bed.quickOpen.panel()->isVisible());
    EXPECT_TRUE(bed.picked.empty());
}
