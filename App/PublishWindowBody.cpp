/*
 * Turns the publish window's state into view nodes: the choices in one column and, beside it, a
 * preview above its buttons. Each call of body() builds the tree anew from state_ and from answers
 * such as preview() and shownMessage(), and the controls' handlers call back into the same object
 * to change a choice, search, generate or copy. The platform tag decides which options and buttons
 * appear, while preview() alone decides what the result area draws. The handlers capture `this`,
 * so the object must outlive the tree it returned.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "App/PublishWindowView.h"

namespace velloran {

namespace {

using namespace View;

// The primary colour at 0.04 opacity, over the window's white.
constexpr std::string_view cardBackground = "#f5f5f5";

// The separator goes only between parts: "a" and "b" with "/" give "a/b", one part stands alone,
// and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// A note titled "周报" in the folders "工作" and "项目" reads "周报 — 工作/项目". Labels can repeat, so the
// picker identifies notes by uuid.
std::string noteLabel(const IPCNote& note) { return note.title + " — " + joined(note.folderPath, "/"); }

// The article at a phone's width, with no base address: images written beside it do not show.
std::string wrappedArticle(const std::string& html) {
    return "<html><head><meta charset=\"utf-8\"><style>body{width:375px;margin:0;padding:12px;}</style></head><body>" +
           html + "</body></html>";
}

}  // namespace

ViewNode PublishWindowView::body() {
    auto right = identified("result", vstack({previewArea(), actions()}));
    auto columns = hstack({identified("options", choicesColumn()), std::move(right)});
    columns.styles = {"columns"};
    return columns;
}

// The rows between the platform picker and 生成 depend on the platform tag: "wechat" gets theme,
// links and images; "xhs" gets theme, rewriting, page numbers and the ending; "x" gets rewriting
// and numbering; "md" gets none.
ViewNode PublishWindowView::choicesColumn() {
    const auto& platform = state_.platform;
    std::vector<ViewNode> rows{text(std::string(title), {"headline"}),
                               text("只生成文件和预览，不会发帖，也不会改原笔记。", {"callout", "secondary"})};

    auto search = textField("搜索笔记", state_.searchQuery, [this](const std::string& query) { setSearchQuery(query); });
    // Return in the field does the same as the button beside it. The result tells whether the
    // command was handled, so every other command answers false.
    search.onCommand = [this](TextCommand command) {
        if (command != TextCommand::insertNewline) return false;
        searchNotes();
        return true;
    };
    rows.push_back(hstack({std::move(search), button("搜索", [this] { searchNotes(); })}));

    // Until the note open in Notes is known, no note shows as chosen: the one chosen before may not be it.
    bool reading = isReadingFront();
    // The first entry has an empty uuid, so it is the one that matches while no note is selected
    // or the front note is still being read.
    std::vector<ViewChoice> notes{{reading ? std::string(readingFrontLabel) : "选择一条笔记", ""}};
    for (const auto& note : state_.notes) notes.push_back({noteLabel(note), note.uuid});
    rows.push_back(picker("笔记", std::move(notes), reading ? std::string() : state_.selectedNoteID,
                          [this](const std::string& uuid) { selectNote(uuid); }));

    // These tags are compared as plain strings further down and again in actions(), so a changed
    // tag must be changed in each of those places.
    rows.push_back(picker("平台", {{"公众号", "wechat"}, {"小红书", "xhs"}, {"X", "x"}, {"Markdown", "md"}}, platform,
                          [this](const std::string& tag) { setPlatform(tag); }, ViewNode::PickerStyle::segmented));
    if (platform == "wechat" || platform == "xhs")
        rows.push_back(picker("主题", {{"简洁", "简洁"}, {"杂志", "杂志"}, {"技术", "技术"}}, state_.theme,
                              [this](const std::string& theme) { setTheme(theme); }));
    if (platform == "wechat") {
        rows.push_back(picker("链接", {{"写在句中", "inline"}, {"文末注释", "footnote"}}, state_.linkStyle,
                              [this](const std::string& tag) { setLinkStyle(tag); }));
        rows.push_back(picker("图片", {{"导出到文件夹", "folder"}, {"内嵌", "dataURI"}, {"外链", "remote"}},
                              state_.imageMode, [this](const std::string& tag) { setImageMode(tag); }));
    }
    if (platform == "xhs" || platform == "x")
        rows.push_back(toggle("用 Skill 改写", state_.ai, [this](bool on) { setAI(on); }));
    if (platform == "x") rows.push_back(toggle("加上 1/n 编号", state_.numbered, [this](bool on) { setNumbered(on); }));
    if (platform == "xhs") {
        rows.push_back(toggle("显示页码", state_.pageNumbers, [this](bool on) { setPageNumbers(on); }));
        rows.push_back(textField("结尾页文字，留空则不要结尾页", state_.ending,
                                 [this](const std::string& ending) { setEnding(ending); }));
    }
    rows.push_back(button("生成", [this] { generate(); }));
    if (auto message = shownMessage(); !message.empty()) rows.push_back(identified("message", text(std::move(message), {"callout", "secondary"})));
    return vstack(std::move(rows));
}

ViewNode PublishWindowView::previewArea() {
    switch (preview()) {
        case Preview::thread: {
            std::vector<ViewNode> cards;
            for (const auto& post : state_.posts) {
                // The copy handler keeps its own copy of the post, because a reference into
                // state_.posts would dangle once that list is replaced.
                auto card = vstack({text(post, {"selectable"}),
                                    text("剩余 " + std::to_string(remaining(post)), {"callout", "secondary"}),
                                    button("复制", [this, post] { copy(post); })});
                card.background = cardBackground;
                cards.push_back(std::move(card));
            }
            return identified("thread", scroll(vstack(std::move(cards))));
        }
        case Preview::cards: {
            std::vector<ViewNode> rows;
            // A single title leaves nothing to choose, so the picker starts at two. Its values are
            // positions rather than titles, which keeps equal titles apart: picking the second of
            // three sends "1", which setChoice() receives as the number 1.
            if (state_.titles.size() >= 2) {
                std::vector<ViewChoice> titles;
                for (size_t index = 0; index < state_.titles.size(); ++index)
                    titles.push_back({state_.titles[index], std::to_string(index)});
                rows.push_back(picker("标题", std::move(titles), std::to_string(state_.choice),
                                      [this](const std::string& index) { setChoice(std::stoll(index)); }));
            }
            rows.push_back(text(state_.bodyText, {"selectable", "lines8"}));
            rows.push_back(text(tagLine(), {"callout"}));
            rows.push_back(text(joined(state_.files, "\n"), {"callout", "secondary", "selectable"}));
            return identified("cards", vstack(std::move(rows)));
        }
        case Preview::nothingYet:
            return identified("nothing", text("还没有生成。", {"secondary"}));
        case Preview::generating:
            return identified("nothing", text("正在生成…", {"secondary"}));
        case Preview::readingFront:
            return identified("nothing", text(std::string(readingFrontLabel), {"secondary"}));
        case Preview::article:
            return identified("article", webView(wrappedArticle(state_.html), UIRect{0, 0, 375, 520}));
        case Preview::text:
            return identified("markdown", scroll(text(state_.bodyText, {"selectable"})));
    }
    // Reached only if preview() gives a value without a case above, since each case returns.
    return text("还没有生成。", {"secondary"});
}

ViewNode PublishWindowView::actions() {
    const auto& platform = state_.platform;
    std::vector<ViewNode> buttons;
    // Makes a new node at each call, so that each platform's branch can place the button where it
    // wants it.
    auto showFiles = [this] { return button("在访达中显示", [this] { reveal(); }); };
    if (platform == "wechat") {
        buttons.push_back(button("复制到公众号", [this] { copyHTML(); }));
        buttons.push_back(button("另存 HTML", [this] { revealArticle(); }));
        buttons.push_back(showFiles());
    } else if (platform == "xhs") {
        // These handlers read state_ when pressed, not when drawn, so they copy whatever the state
        // holds by then. The cards in previewArea() instead copy the post they show.
        buttons.push_back(button("复制标题", [this] { copy(state_.usedTitle); }));
        buttons.push_back(button("复制正文", [this] { copy(state_.bodyText); }));
        buttons.push_back(button("复制话题", [this] { copy(tagLine()); }));
        buttons.push_back(showFiles());
    } else if (platform == "x") {
        // A blank line separates the posts in the copied text, so two posts "a" and "b" become
        // "a", an empty line and "b".
        buttons.push_back(button("复制全部", [this] { copy(joined(state_.posts, "\n\n")); }));
    } else if (platform == "md") {
        buttons.push_back(showFiles());
    }
    // A platform tag that matches no branch gives an empty row, still identified as "actions".
    return identified("actions", hstack(std::move(buttons)));
}

}  // namespace velloran
