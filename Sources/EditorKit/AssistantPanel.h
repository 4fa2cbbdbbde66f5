#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EditorKit/AssistantView.h"
#include "EditorKit/KeyPanel.h"
#include "EditorKit/PanelPlacement.h"
#include "Platform/UI/UIMenu.h"
#include "Platform/Workspace.h"

namespace velloran {

// The floating assistant beside the Notes window: a header with history, new-conversation and close
// buttons, the context switches, the transcript (a page at a time once it is long, with 上一页 and 下一页
// over it), the buttons that apply the last answer, the "@" / "#" suggestions, a status line and the
// question input with its send / stop button. It shows what the runtime hands it and reports what the
// user does through `events`; it decides nothing about the conversation. Hiding keeps the transcript,
// the context, the suggestions and the input. Main thread only.
class AssistantPanel final : public AssistantView {
public:
    static constexpr double width = 400;
    static constexpr double minimumHeight = 460;
    static constexpr double maximumHeight = 720;
    static constexpr std::string_view placeholder = "提问。@ 引用笔记，# 选择 Skill";
    static constexpr std::string_view noHistory = "还没有历史对话";
    static constexpr std::string_view skillOnlyQuestion = "（使用 Skill）";
    static constexpr std::string_view refusedLink = "只能打开网页链接和笔记链接。";
    static constexpr std::string_view unopenedLink = "没能打开这个链接：没有找到能打开它的程序。";
    // The input's identifier, and the key it has the keys by.
    static constexpr std::string_view inputIdentifier = "assistant.input";
    static constexpr std::string_view inputKey = "#assistant.input";

    // Links are opened with `workspace`.
    AssistantPanel(PanelPlacement& placement, std::shared_ptr<Workspace> workspace);
    AssistantPanel(const AssistantPanel&) = delete;
    AssistantPanel& operator=(const AssistantPanel&) = delete;

    // Places the panel beside the Notes window's frame (accessibility coordinates; the zero rectangle
    // is allowed), makes it key and gives the input the keys.
    void show(const SessionRect& beside) override;
    void hide() override;
    bool isShown() const override;
    bool hasKeys() const override;
    void releaseKeyFocus() override;

    std::string status() const override { return status_; }
    void setStatus(const std::string& text) override { status_ = text; }
    std::string input() const override { return input_; }
    void setInput(const std::string& text) override { input_ = text; }
    bool streaming() const override { return streaming_; }
    void setStreaming(bool streaming) override { streaming_ = streaming; }
    void setActionBarVisible(bool visible) override { actionBarVisible_ = visible; }
    void setContext(const std::vector<AssistantContextItem>& items) override { context_ = items; }
    void setSuggestions(const std::vector<AssistantSuggestion>& rows) override;

    void appendQuestion(const std::string& question) override;
    void appendAnswerText(const std::string& text) override;
    void finishAnswer(const std::string& answer, const std::vector<AssistantSource>& sources) override;
    void withdrawQuestion() override;
    void clearTranscript() override;
    void showTranscript(const std::vector<AssistantTurn>& turns) override;
    void showHistory(const std::vector<AssistantHistoryRow>& rows, const std::string& current) override;

    // The editing commands of the input: the suggestions take the arrows, Return and Escape while they
    // show; then Return sends or stops and Escape reports close. True when the panel took the command.
    bool command(TextCommand command);
    // The send button and Return: stop while an answer streams, else send the trimmed input.
    void sendOrStop();
    // A click on a link of the transcript: only web and note links are opened.
    void openLink(const std::string& url);
    // Whether a link of a model's answer may be opened: http(s), or a note shown in Notes.
    static bool opensLink(std::string_view url);

    const std::shared_ptr<KeyPanel>& panel() const { return panel_; }
    // The transcript as drawn: the page of it shown (TextPages), its text and runs. The last page shows,
    // following what comes, unless the user turned back to an earlier one.
    ViewNode transcript() const;
    // Which page of the transcript shows, counted from 0, and how many it has.
    std::pair<size_t, size_t> transcriptPage() const;
    // 上一页 and 下一页: on to the last page, the transcript follows its new text again.
    void turnTranscript(bool forward);
    int64_t answerStart() const { return answerStart_; }
    bool actionBarVisible() const { return actionBarVisible_; }
    const std::vector<AssistantContextItem>& context() const { return context_; }
    const std::vector<AssistantSuggestion>& suggestions() const { return suggestions_; }
    int64_t suggestionSelected() const { return suggestionSelected_; }
    // The history menu popped up under its button; none while it is closed.
    const std::shared_ptr<UIMenu>& historyMenu() const { return historyMenu_; }

private:
    // A piece of the transcript with how it is drawn.
    struct Piece {
        std::u16string text;
        ViewRun look;  // its range is set when drawn
    };

    // The whole transcript's text, a text node with its runs over it, and where its pages begin.
    struct Joined {
        std::u16string text;
        ViewNode body;
        std::vector<int64_t> starts;
    };
    // Joined again only after the transcript changed: the panel is drawn ten times a second while it
    // shows, and joining a 2 MB answer at each drawing kept a tenth of a core busy.
    const Joined& joined() const;
    // The page the user turned back to, else the last.
    size_t shownPage() const;
    // A page of the transcript as a text node whose links open.
    ViewNode drawn(size_t page) const;

    ViewNode content() const;
    ViewNode header() const;
    ViewNode pageRow(size_t page, size_t count) const;
    ViewNode button(std::string_view id, std::string_view title, std::function<void()> action) const;
    void append(std::vector<Piece> pieces);
    // The transcript cut to its first `length` UTF-16 units; false when it is shorter than that.
    bool cut(int64_t length);
    void apply(AssistantApply apply);
    // Runs `action` on the panel when it is still there.
    std::function<void()> weakly(std::function<void(AssistantPanel&)> action) const;
    // A press in the panel: as a click beside a popped-up menu, it first closes the history menu.
    std::function<void()> pressed(std::function<void(AssistantPanel&)> action) const;

    PanelPlacement& placement_;
    std::shared_ptr<KeyPanel> panel_;
    std::shared_ptr<Workspace> workspace_;
    std::string input_;
    std::string status_;
    bool streaming_ = false;
    bool actionBarVisible_ = false;
    std::vector<AssistantContextItem> context_;
    std::vector<AssistantSuggestion> suggestions_;
    int64_t suggestionSelected_ = 0;
    std::vector<Piece> transcript_;
    mutable std::optional<Joined> joined_;  // none: joined at the next drawing
    // The page the user turned back to; none: the last.
    std::optional<size_t> transcriptPage_;
    int64_t questionStart_ = 0;
    int64_t answerStart_ = 0;
    std::shared_ptr<UIMenu> historyMenu_;
    // The drawn views may outlive the panel object in the application's list: they hold this weakly.
    std::shared_ptr<AssistantPanel*> self_ = std::make_shared<AssistantPanel*>(this);
};

}  // namespace velloran
