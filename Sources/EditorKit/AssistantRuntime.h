#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/AssistantBackend.h"
#include "EditorKit/AssistantPanel.h"
#include "EditorKit/AssistantState.h"
#include "EditorKit/AssistantView.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/EditorShared.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/NoteNavigator.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/StatusLine.h"
#include "Platform/Clock.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Tasks/StreamFeed.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"

namespace velloran {

// The assistant beside the note: the panel shows and reports, these operations decide. Without a back
// end or a panel they do nothing. Its files: AssistantOpening.cpp, AssistantConversation.cpp,
// AssistantMentions.cpp and AssistantAnswers.cpp, named above their members. Main thread only; the
// answers are read on feed threads and shown here.
class AssistantRuntime {
public:
    static constexpr std::string_view assistantThinking = "正在思考…";
    // From the press of 插入到光标处 or 替换选中内容 until the write's outcome: a second press meanwhile does
    // nothing, and this says why.
    static constexpr std::string_view assistantWriting = "正在写入…";
    // An answer longer than this many UTF-16 units takes minutes to write and makes the note slow to show:
    // the first press says its size, the second writes it.
    static constexpr size_t assistantLargeAnswer = 100'000;
    static constexpr std::string_view assistantStopped = "已停止。";
    static constexpr std::string_view assistantEmptyQuestion = "请先输入问题。";
    static constexpr std::string_view assistantNothingSelected = "没有选中文字。请先在笔记里选中要处理的文字。";
    static constexpr std::string_view assistantFailed = "模型请求没有完成。请检查网络后再试。";
    static constexpr std::string_view assistantConversationGone = "这段对话已经没有记录了。";
    static constexpr std::string_view assistantConversationLoaded = "已载入历史对话，可以继续提问。";
    static constexpr std::string_view assistantSkillOnly = "（使用 Skill）";
    static constexpr std::string_view assistantNoBody = "请先点一下备忘录正文，再打开 AI 助手。";
    static constexpr std::string_view assistantUnknownNote = "当前笔记";
    static constexpr std::string_view assistantUnnamedMention = "笔记";
    // How long an answer written back waits for the anchor note's body to have the focus again.
    static constexpr Clock::Duration assistantFocusWait = std::chrono::seconds(2);
    static constexpr Clock::Duration assistantFocusPoll = std::chrono::milliseconds(50);

    explicit AssistantRuntime(EditorShared& shared);
    AssistantRuntime(const AssistantRuntime&) = delete;
    AssistantRuntime& operator=(const AssistantRuntime&) = delete;

    // Run before the panel shows, for the other panels to make way.
    std::function<void()> makeWay;
    // The body as the last focus check read it: what the assistant opens on when Notes cannot be read
    // now, and what it takes up again when its panel gets the keys.
    std::function<std::optional<EditorSnapshot>()> lastReading;
    // The skills offered for "#": the toolbar's list, which each call also asks to be loaded again as
    // that list's own rule allows.
    std::function<std::vector<SelectionSkill>()> offeredSkills;
    // Opens a note made of an answer (quick open's).
    std::function<void(const std::string& uuid)> openNote;
    // Set by the application once the runtime is made; none without a note service.
    std::shared_ptr<AssistantBackend> assistantBackend;

    AssistantState& assistantState() { return assistant_; }
    // The view the assistant draws on in place of its own panel: a test's.
    void useAssistantView(std::shared_ptr<AssistantView> view) { assistantView_ = std::move(view); }
    // The panel the runtime made; a test may have given another view with useAssistantView.
    AssistantPanel& assistantPanel() { return *assistantPanel_; }
    bool isShown() const { return assistantView_ && assistantView_->isShown(); }
    // Shown with the keyboard focus in it: the user works there, not in the note.
    bool hasKeys() const { return assistantView_ && assistantView_->hasKeys(); }

    // In AssistantOpening.cpp: opens the assistant beside the note being edited, on its selection;
    // nothing without a back end.
    void open();
    // Stops a streaming answer, hides the panel and gives Notes the keys back; the conversation and
    // its context stay for the next opening.
    void close();
    // The answer stops and the panel goes, the focus staying where the user has it: the runtime stops.
    void hide();
    // The note, selection and window of the capture become what the assistant works on; another note
    // switches its selection back on.
    void updateAnchor(const EditorSnapshot& snapshot);
    // Flips "selection" or "note", drops the skill or a mention ("mention:" + UUID).
    void toggleAssistantContext(const std::string& id);
    // In AssistantConversation.cpp: sends one question with the context chosen now; ignored while an answer
    // streams.
    void sendAssistant(const std::string& question);
    // Stops the streaming answer, which then ends as stopped.
    void stopAssistant();
    bool isAnswering() const { return assistantAnswer_.has_value(); }
    // An empty conversation under a new id; the anchor and the two switches stay.
    void newAssistantConversation();
    // The stored conversations as history rows, most recent first as the back end gives them.
    Task<std::vector<AssistantHistoryRow>> assistantHistoryItems();
    Task<void> showAssistantHistory();
    // Makes a stored conversation current; one without turns changes nothing.
    Task<void> loadAssistantConversation(std::string id);
    // Refills the panel's context bar from the anchor, the switches, the mentions and the skill.
    void renderAssistantContext();
    // In AssistantAnswers.cpp: writes the last answer into the anchor note at its caret or over its
    // selection, makes a new note of it, or copies it.
    void applyAssistant(AssistantApply apply);
    // In AssistantMentions.cpp: the "@" notes or "#" skills offered for the word typed at the end of the
    // input; the notes are searched off the main loop.
    void assistantInputChanged(const std::string& text);
    // A picked suggestion becomes a mention or the chosen skill; the typed word leaves the input.
    void pickAssistantSuggestion(const std::string& id);
    // The rows went with Escape: a note search still under way brings none back.
    void dismissAssistantSuggestions() { ++mentionSerial_; }

private:
    using AnswerFeed = StreamFeed<AssistantChunk, AssistantStopped>;
    // In AssistantConversation.cpp: one answer, its pieces read off the main loop and shown on it. `epoch`
    // is the conversation it belongs to: once a new or loaded conversation has replaced it, its ending
    // leaves history and transcript alone.
    Task<void> answerAssistant(uint64_t serial, uint64_t epoch, AssistantAsk ask, std::shared_ptr<AnswerFeed> feed);
    enum class AnswerEnding { finished, stopped, failed };
    struct AnswerEnd {
        uint64_t serial = 0;
        uint64_t epoch = 0;
        AnswerEnding ending = AnswerEnding::finished;
    };
    void endAnswer(AnswerEnd end, const AssistantAsk& ask, const std::string& answer,
                   const std::vector<AssistantSource>& sources, const std::string& failure);
    // Cancels the running answer and makes every ending still to come a stale one.
    void leaveConversation();
    // In AssistantAnswers.cpp. Whether a press to write `answer` into the anchor note only tells its size,
    // being large and not told for that note on the press before.
    bool largeAnswerAsks(const std::string& answer);
    // The status line says this of a write into `note` (its UUID and title); `question`: the size
    // question, which holds for that note alone.
    void tellOfWrite(const std::string& note, const std::string& title, std::string text, bool question = false);
    // A write's status after the anchor moved: its question goes, its progress and outcome name their
    // note beside another note's chips.
    void retellWriteStatus();
    void showWriteStatus();
    Task<void> createAssistantNote(std::string markdown, std::optional<std::string> besideNote);
    // `held`: the user's keys wait until the write is over.
    Task<void> writeAssistantAnswer(std::string id, AssistantApply apply, AssistantAnchor anchor, std::string answer,
                                    HeldKeys::Hold held);
    // The status of a write that stopped because the user left the anchor note, `sentBefore` the count of
    // edits sent to Notes as it began.
    std::string leftWhileWriting(uint64_t sentBefore) const;
    // The anchor note's body once it has the focus again; READ_FAILED after `assistantFocusWait`.
    Task<EditorSnapshot> anchorBody(AssistantAnchor anchor);
    // The panel stays on screen, Notes gets the keyboard back.
    void returnFocusToNotes();
    // In AssistantOpening.cpp: the panel's events, each reaching the assistant only while it is there.
    void installAssistantEvents();
    // The anchor note's title, read off the main loop; shown while the anchor is still that note.
    Task<void> readAnchorTitle(std::string uuid);
    void startAssistantTask(Task<void> task);
    // In AssistantMentions.cpp: the "@" rows for `query`, shown unless the input changed meanwhile.
    Task<void> suggestNotes(std::string query, uint64_t serial, std::shared_ptr<NoteNavigator> navigator);

    std::shared_ptr<EditorSettings> settings_;
    EditorActions& actions_;
    ProgramEdit& edits_;
    StatusLine& status_;
    CaretMessage& message_;
    DesktopServices& desktop_;
    TaskRuntime& tasks_;
    const std::shared_ptr<NoteNavigator>& navigator_;
    AssistantState assistant_;
    std::shared_ptr<AssistantPanel> assistantPanel_;
    std::shared_ptr<AssistantView> assistantView_ = assistantPanel_;
    // The answer streaming now: its number, its feed (stopping it ends the answer's wait for the next
    // piece at once, also before the task has first run), and whether the user stopped it.
    struct RunningAnswer {
        uint64_t serial = 0;
        std::shared_ptr<AnswerFeed> feed;
        bool stopped = false;
    };
    std::optional<RunningAnswer> assistantAnswer_;
    // The large answer whose size the last press told, and the note it was to go into: the next press on
    // it writes it there, a press in another note asks again.
    struct LargeAnswerTold {
        std::string answer;
        std::string note;
    };
    std::optional<LargeAnswerTold> largeAnswerTold_;
    // What the status line says of a write, with the note it speaks of.
    struct WriteStatus {
        std::string note;
        std::string title;
        std::string text;
        bool question = false;
        // As the status line shows it now: another text there means it was replaced.
        std::string shown;
    };
    std::optional<WriteStatus> writeStatus_;
    uint64_t assistantSerial_ = 0;
    // Which conversation the answers started now belong to: a new or loaded one moves it on.
    uint64_t assistantEpoch_ = 0;
    // Counts the input's changes: only the latest one's note search shows its rows.
    uint64_t mentionSerial_ = 0;
    // Callbacks handed out hold this weakly and do nothing once the assistant has gone.
    std::shared_ptr<AssistantRuntime*> self_ = std::make_shared<AssistantRuntime*>(this);
    // Answers, notes made of answers, the write of an answer into the note, the anchor's title, history
    // loads and "@" searches; they go first, never resumed once the assistant goes.
    TaskScope assistantTasks_;
};

}  // namespace velloran
