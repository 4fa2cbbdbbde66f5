#pragma once

// The editor layer inside Notes, as one runtime and the features around it.
//
// Who owns what
//   EditorRuntime (this header) owns what every feature shares: the settings, the focus it follows
//   (the observed body, the focus timer, the focused-note box), the last reading of the body, the
//   processing pass with its one program-made edit (ProgramEdit: the edit's task, the note held, the
//   safe inserter), the key monitor and the key routing, the status line (StatusLine), the message
//   beside the caret (CaretMessage), and the task scope of the features' edits (`featureTasks_`). What
//   of this a feature object may use it is handed as an EditorShared.
//   QuickOpen (QuickOpen.h) owns the quick-open panel, the recent rows and its searches.
//   OutlineRuntime (OutlineRuntime.h) owns the outline panel, the backlink cache and its redraws.
//   NativeWrites (NativeWrites.h) owns the writes for socket clients: their keystroke guard, the note
//   brought on screen, the focus given back, and the script writer of new notes and of their fallback.
//   The slash menu (SlashMenu.cpp, SlashCommands.cpp), templates (TemplateCreation.cpp), the toolbar
//   and its skills (SelectionToolbarRuntime.cpp, InlineStyleToggle.cpp, SelectionSkills.cpp) and the
//   assistant (Assistant*.cpp) are still member groups of the runtime, each in its own files, their
//   state among the runtime's fields.
//   Below them all: EditorActions (the primitive edits, NotesAX for reading), EditorSnapshot (one
//   reading), the panels, and ProcessingRules (the pass's decisions as rows).
//
// Who calls whom
//   The focus timer, the accessibility observer and Notes' activation call refreshFocus() and
//   process(); process() hands the reading to the message, the slash menu and the toolbar, then asks
//   ProcessingRules what follows, and may start one edit. The key monitor calls route(): menu keys go
//   to the slash menu, shortcuts to quick open, the outline or the assistant. noteFocused() tells the
//   outline and quick open's recent notes of each newly focused note. A feature object never calls
//   the runtime: what it needs of it, such as other panels making way, it is handed as a callback.
//   EditorWriteBridge (App) calls the native writes; a write closes the slash menu through their
//   `makeWay` and names its note through `resolveNote`, both set by the runtime.
//
// What runs where
//   Everything here runs on the main loop. Work that may block (backups, searches, backlinks, the
//   database, skills, models) runs detached on the task runtime's pool holding only copies and shared
//   services, and comes back to the main loop; the assistant's answers are read on feed threads. The
//   focused-note box is read by the note service's request threads, and an InsertStop may be stopped
//   from any thread. The native writes run in their caller's tasks, on the main loop, their script
//   writes detached. Each feature's tasks live in a task scope it owns, or in `featureTasks_`: a scope
//   goes before what its tasks use, and a task is never resumed once its owner has gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/AssistantBackend.h"
#include "EditorKit/AssistantPanel.h"
#include "EditorKit/AssistantState.h"
#include "EditorKit/AssistantView.h"
#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorShared.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/FocusedNoteBox.h"
#include "EditorKit/GlobalHotKey.h"
#include "EditorKit/KeyMonitor.h"
#include "EditorKit/NativeWrites.h"
#include "EditorKit/NoteNavigator.h"
#include "EditorKit/NotesAX.h"
#include "EditorKit/OutlineRuntime.h"
#include "EditorKit/PanelHost.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/ProcessingRules.h"
#include "EditorKit/QuickOpen.h"
#include "EditorKit/SafeInserter.h"
#include "EditorKit/ScriptedNotes.h"
#include "EditorKit/SelectionSkill.h"
#include "EditorKit/SelectionToolbar.h"
#include "EditorKit/SkillResultPanel.h"
#include "EditorKit/ToolbarAction.h"
#include "EditorKit/SlashPanel.h"
#include "EditorKit/StatusLine.h"
#include "EditorKit/TemplateCatalog.h"
#include "EditorLogic/InsertionPlan.h"
#include "EditorLogic/Shortcut.h"
#include "EditorLogic/SlashCommand.h"
#include "EditorLogic/TemplateVariables.h"
#include "EditorLogic/Triggers.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Tasks/StreamFeed.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/Timer.h"
#include "Platform/UI/UIApplication.h"

namespace velloran {

class EditorLibrary;

// The editor enhancement inside Notes: decides when it runs, follows the Notes body that has the
// keyboard focus, watches it through an accessibility observer and runs the processing pass whenever
// something may have changed. One per application, created stopped. See the map above for what other
// threads touch.
class EditorRuntime {
public:
    static constexpr Clock::Duration focusInterval = std::chrono::milliseconds(200);
    // How long a divider trigger waits for Notes' own em-dash substitution before it applies.
    static constexpr Clock::Duration dividerWait = std::chrono::milliseconds(60);

    static constexpr std::string_view offStatus = "编辑增强未开启";
    static constexpr std::string_view pausedStatus = "编辑增强已暂停";
    static constexpr std::string_view permissionStatus = "请授权辅助功能和输入监控";
    static constexpr std::string_view runningStatus = "编辑增强已开启";
    static constexpr std::string_view laterStatus = "此功能将在后续里程碑开放。";
    static constexpr std::string_view stoppedWriteStatus = "写入已停止，请检查当前笔记。";
    static constexpr std::string_view unfinishedCommandStatus = "命令没有完成，请重新选择正文。";
    static constexpr std::string_view templatesUnreadableStatus = "模板暂时无法读取。";

    // A conversion that Notes is expected to make by itself.
    struct NativeListIntent {
        std::string uuid;
        int64_t offset = 0;
        std::string command;
        std::string text;
    };
    struct NativeQuoteIntent {
        std::string uuid;
        int64_t offset = 0;
        std::string text;
    };
    struct NativeDividerIntent {
        std::string uuid;
        int64_t offset = 0;
        std::string prefix;
        std::string text;
    };

    // What the runtime reaches beside its settings and library: the desktop (Notes, the key taps, the
    // workspace), the process-wide editor state, the application's panels and the main loop; and how the
    // process was launched.
    struct Surroundings {
        DesktopServices desktop;
        std::shared_ptr<EditorEnvironment> environment;
        UIApplication& ui;
        TaskRuntime& tasks;
        // VELLORAN_NO_INDEX=1 at launch: the live tests run, with templates of their own and no built-in ones.
        bool noIndex = false;
    };

    EditorRuntime(std::shared_ptr<EditorSettings> settings, std::shared_ptr<EditorLibrary> library,
                  std::shared_ptr<FocusedNoteBox> focusedNoteBox, Surroundings surroundings);
    // The observers, the timer and the key tap refer to the runtime without owning it: they go first.
    ~EditorRuntime();
    EditorRuntime(const EditorRuntime&) = delete;
    EditorRuntime& operator=(const EditorRuntime&) = delete;

    // In EditorRuntime.cpp: the runtime's life, the body it follows and the message beside the caret.
    //
    // Stops, then starts when the enhancement is enabled and not paused; else only sets the status.
    void reload();
    void start();
    void stop();
    // Removes the accessibility observer of the current body, if any.
    void unbind();
    // One focus check: the timer's tick, an activation, and the start run it.
    void refreshFocus();
    // In ProcessingPass.cpp: the processing pass and the reaction to an undo key, which arrive with the
    // Markdown triggers. `captured`: the body as the caller has just read it, so that the pass does not
    // read it again.
    void process(std::optional<EditorSnapshot> captured = std::nullopt);
    void blockUndo();

    // The operations of the editor features, each feature in files of its own, named above its members.

    // In SlashMenu.cpp: the slash menu after each pass opens, narrows or closes it for the query typed
    // before the caret.
    void updateSlash(const EditorSnapshot& snapshot);
    // A menu key routed while the menu shows: Up and Down move the selection, Return runs the selected
    // command, Escape closes the query for as long as it is edited.
    void routeSlash(uint16_t keyCode);
    void closeSlash();
    // In SlashCommands.cpp: turns a command chosen in the menu into an edit of the note: `range` is the
    // typed query, in the body of `snapshot`, the reading taken when it was chosen.
    Task<void> executeSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot);
    // Reloads the templates in the background, creating the built-in ones first when missing; one
    // refresh at a time.
    void refreshTemplates();
    // In KeyRouting.cpp: the keys and shortcuts.
    //
    // The shortcuts of the settings handed to the key monitor; they take effect at a start only.
    void registerShortcuts();
    void unregisterShortcuts();
    // A key the key monitor swallowed: a menu key while the slash menu shows, else the shortcut it is.
    void route(uint16_t keyCode, uint64_t modifiers);
    // Every focus capture: a note newly focused has its backlinks asked, and the outline, while shown,
    // follows the note.
    void noteFocused(const EditorSnapshot& snapshot);
    // The parsed shortcuts routed now; none while stopped, switched off or unreadable.
    const GlobalHotKey* globalQuickOpen() const { return globalQuickOpen_.get(); }
    const std::optional<Shortcut>& quickOpenShortcut() const { return quickOpenShortcut_; }
    const std::optional<Shortcut>& outlineShortcut() const { return outlineShortcut_; }
    const std::optional<Shortcut>& aiShortcut() const { return aiShortcut_; }

    // The outline beside the Notes window.
    OutlineRuntime& outliner() { return outliner_; }

    // In SelectionToolbarRuntime.cpp: the selection toolbar. updateToolbar() shows it once a selection
    // has held still for `toolbarDelay` and a fresh capture still shows it; each click is carried out as
    // one write.
    static constexpr Clock::Duration toolbarDelay = std::chrono::milliseconds(300);
    static constexpr std::string_view toolbarFailure = "格式没有完成，请重新选择文字。";
    void updateToolbar(const EditorSnapshot& snapshot);
    void hideToolbar();
    void showToolbar(const EditorSnapshot& snapshot);
    void runToolbar(const ToolbarAction& action);
    // In InlineStyleToggle.cpp: adds a style to the whole selection of `snapshot` unless all of it has the
    // style, else removes it: the Notes command, a second press by its key when the first left the
    // selection unfinished, pasted styles where the commands cannot finish, then a check. READ_FAILED when
    // the selection ends mixed; CONFLICT when the note changed.
    Task<void> toggleInline(std::string style, EditorSnapshot snapshot, bool labOnly);
    // In SelectionSkills.cpp: the toolbar's skills.
    //
    // Runs a skill on the selection of `snapshot` off the main thread and shows its progress, then its
    // result or failure, beside the selection; a new start drops the result of the one before.
    void startSkill(const std::string& name, const EditorSnapshot& snapshot);
    // Asks the provider for the skills again when it was last asked more than `skillListInterval` ago.
    static constexpr Clock::Duration skillListInterval = std::chrono::seconds(30);
    void refreshSkillList();
    // The last result replaces the selection or goes below it through the safe inserter, or goes onto
    // the clipboard; a write waits for no other (it is ignored while one runs), a copy is always taken.
    void applySkill(SkillApply apply);
    // Whether a result keeps at least half of the longer of it and the selected text unchanged.
    static bool looksLikeRewrite(std::string_view selected, std::string_view result);
    void closeSkill();
    SkillResultPanel& skillPanel() { return skillPanel_; }
    SelectionToolbar& toolbar() { return toolbar_; }
    const std::optional<EditorSnapshot>& toolbarShown() const { return toolbarShown_; }

    // Quick open, over the navigator.
    QuickOpen& quickOpener() { return quickOpener_; }

    // The assistant beside the note: the panel shows and reports, these operations decide. Without a
    // back end or a panel they do nothing. Its files: AssistantOpening.cpp, AssistantConversation.cpp,
    // AssistantMentions.cpp and AssistantAnswers.cpp, named above their members.
    static constexpr std::string_view assistantThinking = "正在思考…";
    static constexpr std::string_view assistantStopped = "已停止。";
    static constexpr std::string_view assistantEmptyQuestion = "请先输入问题。";
    static constexpr std::string_view assistantFailed = "模型请求没有完成。请检查网络后再试。";
    static constexpr std::string_view assistantConversationGone = "这段对话已经没有记录了。";
    static constexpr std::string_view assistantConversationLoaded = "已载入历史对话，可以继续提问。";
    static constexpr std::string_view assistantSkillOnly = "（使用 Skill）";
    // How long an answer written back waits for the anchor note's body to have the focus again.
    static constexpr Clock::Duration assistantFocusWait = std::chrono::seconds(2);
    static constexpr Clock::Duration assistantFocusPoll = std::chrono::milliseconds(50);
    AssistantState& assistantState() { return assistant_; }
    // The panel the assistant draws on; given once, by the runtime's owner or a test.
    void useAssistantView(std::shared_ptr<AssistantView> view) { assistantView_ = std::move(view); }
    // In AssistantOpening.cpp: opens the assistant beside the note being edited, on its selection;
    // nothing without a back end.
    void openAssistant();
    // Stops a streaming answer, hides the panel and gives Notes the keys back; the conversation and
    // its context stay for the next opening.
    void closeAssistant();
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
    static constexpr std::string_view assistantNoBody = "请先点一下备忘录正文，再打开 AI 助手。";
    static constexpr std::string_view assistantUnknownNote = "当前笔记";
    static constexpr std::string_view assistantUnnamedMention = "笔记";
    // In AssistantOpening.cpp: the note, selection and window of the capture become what the assistant
    // works on; another note switches its selection back on.
    void updateAnchor(const EditorSnapshot& snapshot);
    // Flips "selection" or "note", drops the skill or a mention ("mention:" + UUID).
    void toggleAssistantContext(const std::string& id);
    // In AssistantMentions.cpp: the "@" notes or "#" skills offered for the word typed at the end of the
    // input.
    void assistantInputChanged(const std::string& text);
    // A picked suggestion becomes a mention or the chosen skill; the typed word leaves the input.
    void pickAssistantSuggestion(const std::string& id);
    // The panel the runtime made; a test may have given another view with useAssistantView.
    AssistantPanel& assistantPanel() { return *assistantPanel_; }

    // How the features reach the note service: set by the application once the runtime is made, none
    // without a service. Quick open and the outline read `navigator` at each use.
    std::shared_ptr<SelectionSkillProvider> skillProvider;
    std::shared_ptr<NoteNavigator> navigator;
    std::shared_ptr<AssistantBackend> assistantBackend;
    // In EditorRuntime.cpp: after a write of the system's own, takes the focused body as already seen,
    // so no trigger fires on it.
    void adoptEditorSnapshot();

    // The writes through the open Notes editor, for socket clients.
    NativeWrites& nativeWrites() { return nativeWrites_; }

    // In TemplateCreation.cpp: a new note in `folder` from the template named by UUID or exact title,
    // filled with the computed values and `vars`, written by script in the background.
    Task<TemplateCreateResult> createFromTemplate(std::string folder, std::string templateName, TemplateValues vars,
                                                  std::shared_ptr<const InsertStop> stop = nullptr);
    // A UUID, an "x-coredata://" scripting id or an exact title to the note's UUID, as the note service
    // resolves them (see NoteResolver).
    std::string resolveInteractiveNote(const std::string& id);
    // The values of the computed template placeholders now: date and time in the user's format, and the
    // general pasteboard's text when `withClipboard`.
    TemplateValues templateValues(bool withClipboard) const;

    TemplateCatalog& templates() { return *templates_; }
    const TemplateFolderResolver& templateFolderResolver() const { return templateFolderResolver_; }
    // In EditorRuntime.cpp: the background writer of the editor's own notes and fallbacks, handed to the
    // native writes and the templates; tests give one that writes no script.
    void useScriptedNotes(std::shared_ptr<const ScriptedNotes> writer);
    SafeInserter& inserter() { return edits_.inserter(); }

    // The runtime's state, as the application and the tests read it.
    const std::string& status() const { return status_.text(); }
    // The focus timer and the key tap both run.
    bool monitoringActive() const { return timer_ != nullptr && keys_.isStarted(); }
    EditorSettings& settings() const { return *settings_; }
    EditorActions& actions() { return actions_; }
    KeyMonitor& keys() { return keys_; }
    PanelHost& panels() { return panels_; }
    FocusedNoteBox& focusedNoteBox() const { return *focusedNoteBox_; }
    const std::optional<EditorSnapshot>& lastNotesSnapshot() const { return lastNotesSnapshot_; }
    const std::optional<std::string>& focusedNoteUUID() const { return focusedNoteUUID_; }
    int64_t valueNotifications() const { return valueNotifications_; }
    int64_t selectionNotifications() const { return selectionNotifications_; }
    // The last command applied, or recognised as made by Notes itself, and in which note.
    const std::optional<std::string>& lastAppliedUUID() const { return lastAppliedUUID_; }
    const std::optional<std::string>& lastAppliedCommand() const { return lastAppliedCommand_; }
    bool lastNativeHandled() const { return lastNativeHandled_; }
    bool isProcessing() const { return edits_.isProcessing(); }
    // A program-made edit of the note runs (the safe inserter's): the pass and the menu keep out of its way.
    bool insertionBusy() const { return edits_.insertionBusy(); }
    SlashPanel& slashPanel() { return slashPanel_; }
    const std::vector<SlashCommand>& slashItems() const { return slashItems_; }
    int64_t slashSelected() const { return slashSelected_; }
    const std::optional<UTF16Range>& slashRange() const { return slashRange_; }
    // The templates the last refresh loaded, offered as slash commands.
    const std::vector<EditorTemplate>& templateItems() const { return templateItems_; }

private:
    // In EditorRuntime.cpp.
    //
    // Observes the snapshot's body, unless the observer already watches that body of that process.
    void observe(const EditorSnapshot& snapshot);
    void observed(const std::string& notification);

    // In ProcessingPass.cpp.
    //
    // What one pass compares with the snapshot before it takes it as observed.
    struct Observation;
    void dropNativeIntents(ProcessingRules::IntentEvent event);
    // The pass's steps after observation; the snapshot's readers are asked only as far as needed.
    void matchAndStart(const EditorSnapshot& snapshot, const Observation& before, bool changed);
    // A list, quote or divider conversion Notes made itself: recorded, nothing changed in the note.
    void recordNative(const EditorSnapshot& snapshot, std::string command);
    void startTrigger(const EditorSnapshot& snapshot, Trigger trigger, int64_t lineOffset);
    // `held`: the user's keys wait until the application is over.
    Task<void> applyTrigger(std::string id, uint64_t run, EditorSnapshot snapshot, Trigger trigger, int64_t lineOffset,
                            KeyMonitor::Hold held);
    TriggerContext triggerContext(const EditorSnapshot& snapshot) const;

    // In KeyRouting.cpp.
    void installKeyHandlers();
    void onKey(uint16_t keyCode, uint64_t modifiers);
    void onUndoWillPass();
    // Quick open or the assistant has the keys: the user works there, not in the note.
    bool panelHasKeys() const;

    // In SelectionToolbarRuntime.cpp: the delayed show of the toolbar for a selection of a note.
    Task<void> showToolbarLater(std::string uuid, UTF16Range range);
    Task<void> runToolbarWrite(std::string id, uint64_t run, ToolbarAction action, EditorSnapshot shown,
                               KeyMonitor::Hold held);
    // In InlineStyleToggle.cpp: style repair by pasting, run by run over a range of the reference
    // snapshot: underline taken off every underlined run that is not a link, and a character style of
    // each run's own pasted on it.
    Task<void> clearUnderline(UTF16Range range, EditorSnapshot snapshot);
    Task<void> pasteStylePerRun(UTF16Range range, EditorSnapshot snapshot,
                                std::function<std::string(const SessionDict&)> style);
    // In SlashMenu.cpp: the commands the menu may list now, before the filter and the hidden ones.
    std::vector<SlashCommand> slashCommands() const;
    // In SlashCommands.cpp: closes the menu and runs the command as the one program-made edit,
    // reporting how it went.
    void runSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot);
    Task<void> slashTask(std::string id, uint64_t run, SlashCommand command, UTF16Range range, EditorSnapshot snapshot,
                         KeyMonitor::Hold held);
    Task<void> loadTemplates(bool createBuiltins, uint64_t run);
    // In SelectionSkills.cpp.
    Task<void> loadSkillList(std::shared_ptr<SelectionSkillProvider> provider);
    Task<void> runSkill(std::shared_ptr<SelectionSkillProvider> provider, std::string name, std::string selected,
                        EditorSnapshot snapshot, SessionRect near);
    Task<void> writeSkill(std::string id, uint64_t run, EditorSnapshot snapshot, std::string text, SkillApply apply,
                          KeyMonitor::Hold held);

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
    // In AssistantAnswers.cpp.
    Task<void> createAssistantNote(std::string markdown, std::optional<std::string> besideNote);
    Task<void> writeAssistantAnswer(std::string id, AssistantApply apply, AssistantAnchor anchor, std::string answer);
    // The anchor note's body once it has the focus again; READ_FAILED after `assistantFocusWait`.
    Task<EditorSnapshot> anchorBody(AssistantAnchor anchor);
    // The panel stays on screen, Notes gets the keyboard back.
    void returnFocusToNotes();
    // In AssistantOpening.cpp: the panel's events, each reaching the runtime only while it is there.
    void installAssistantEvents();
    Task<void> loadAssistantSkills(std::shared_ptr<AssistantBackend> backend);
    void startAssistantTask(Task<void> task);

    // In TemplateCreation.cpp: the templates folder, "Velloran测试/模板" for the live tests, else the
    // program's.
    static TemplateFolderResolver defaultTemplateFolderResolver(std::shared_ptr<StoreReader> store, bool liveTests);

    std::shared_ptr<const ScriptedNotes> scriptedNotes_;
    std::shared_ptr<TemplateCatalog> templates_;
    TemplateFolderResolver templateFolderResolver_;

    std::shared_ptr<EditorSettings> settings_;
    Surroundings surroundings_;
    EditorActions actions_;
    KeyMonitor keys_;
    PanelHost panels_;
    StatusLine status_{offStatus};
    ProgramEdit edits_{actions_, panels_, keys_};
    CaretMessage message_{panels_, actions_.notesAX(), keys_, edits_, status_};
    EditorShared shared_{settings_, actions_, keys_, edits_, status_, message_, surroundings_.ui, surroundings_.desktop,
                         surroundings_.tasks};
    NativeWrites nativeWrites_{shared_};
    std::vector<std::unique_ptr<AXObservation>> observer_;
    std::optional<int32_t> observerPID_;
    std::optional<AXElement> observedArea_;
    std::unique_ptr<Timer> timer_;
    std::unique_ptr<ActivationObservation> workspaceToken_;
    std::optional<std::string> suppressedSignature_;
    std::optional<std::string> seenSignature_;
    std::optional<std::string> observedUUID_;
    std::optional<std::string> observedText_;
    std::optional<UTF16Range> observedSelection_;
    bool wasComposing_ = false;
    bool undoPending_ = false;
    bool undoAwaitingSnapshot_ = false;
    std::optional<std::string> undoHoldUUID_;
    std::optional<NativeListIntent> nativeListIntent_;
    std::optional<NativeQuoteIntent> nativeQuoteIntent_;
    std::optional<NativeDividerIntent> nativeDividerIntent_;
    std::optional<std::string> lastAppliedUUID_;
    std::optional<std::string> lastAppliedCommand_;
    bool lastNativeHandled_ = false;
    // A pass for the notifications is queued and has not run yet.
    bool passQueued_ = false;
    int64_t valueNotifications_ = 0;
    int64_t selectionNotifications_ = 0;
    std::optional<std::string> focusedNoteUUID_;
    std::shared_ptr<FocusedNoteBox> focusedNoteBox_;
    std::optional<EditorSnapshot> lastNotesSnapshot_;
    SelectionToolbar toolbar_{surroundings_.ui, surroundings_.desktop.screens};
    std::optional<EditorSnapshot> toolbarShown_;
    std::optional<TaskHandle> toolbarPending_;
    struct ToolbarTarget {
        std::string uuid;
        UTF16Range range;
    };
    std::optional<ToolbarTarget> toolbarPendingTarget_;
    // The skill run on the selection and the last result shown: the reading it ran on, its text, the
    // skill's name.
    struct SkillResult {
        EditorSnapshot snapshot;
        std::string text;
        std::string skill;
    };
    SkillResultPanel skillPanel_{surroundings_.ui, surroundings_.desktop.screens};
    std::optional<Clock::TimePoint> skillListLoaded_;
    std::optional<TaskHandle> skillTask_;
    std::optional<SkillResult> skillResult_;
    // The slash menu: the list shown, the reading and query it was shown for (none while closed), and a
    // query closed with Escape (the note and the offset of its slash).
    struct DismissedSlash {
        std::string uuid;
        int64_t offset = 0;
    };
    SlashPanel slashPanel_{surroundings_.ui, surroundings_.desktop.screens};
    std::optional<EditorSnapshot> slashSnapshot_;
    std::optional<UTF16Range> slashRange_;
    std::vector<SlashCommand> slashItems_;
    int64_t slashSelected_ = 0;
    std::optional<DismissedSlash> dismissedSlash_;
    std::vector<EditorTemplate> templateItems_;
    std::optional<TaskHandle> templateTask_;
    AssistantState assistant_;
    std::shared_ptr<AssistantPanel> assistantPanel_ = std::make_shared<AssistantPanel>(
        surroundings_.ui, surroundings_.desktop.screens, surroundings_.desktop.workspace);
    std::shared_ptr<AssistantView> assistantView_ = assistantPanel_;
    // The answer streaming now: its number, its feed (stopping it ends the answer's wait for the next
    // piece at once, also before the task has first run), and whether the user stopped it.
    struct RunningAnswer {
        uint64_t serial = 0;
        std::shared_ptr<AnswerFeed> feed;
        bool stopped = false;
    };
    std::optional<RunningAnswer> assistantAnswer_;
    uint64_t assistantSerial_ = 0;
    // Which conversation the answers started now belong to: a new or loaded one moves it on.
    uint64_t assistantEpoch_ = 0;
    std::optional<Shortcut> quickOpenShortcut_;
    std::optional<Shortcut> outlineShortcut_;
    std::optional<Shortcut> aiShortcut_;
    // The quick-open shortcut registered with the desktop; none when refused.
    std::unique_ptr<GlobalHotKey> globalQuickOpen_;
    // Callbacks handed out hold this weakly and do nothing once the runtime has gone.
    std::shared_ptr<EditorRuntime*> self_ = std::make_shared<EditorRuntime*>(this);
    // The features' tasks: the one program-made edit (a trigger application, a slash
    // command, a skill or assistant write), skill runs, assistant answers and notes, and the loads of
    // templates and skills. They go first, never resumed once the runtime goes.
    TaskScope featureTasks_{surroundings_.tasks};
    // The toolbar's delayed shows and writes.
    TaskScope toolbarTasks_{surroundings_.tasks};
    QuickOpen quickOpener_{settings_, navigator, surroundings_.ui, surroundings_.desktop, surroundings_.tasks};
    OutlineRuntime outliner_{actions_, settings_, navigator, quickOpener_, surroundings_.ui, surroundings_.desktop,
                             surroundings_.tasks};
};

}  // namespace velloran
