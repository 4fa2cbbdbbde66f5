#pragma once

// The editor layer inside Notes, as one runtime and the features around it.
//
// Who owns what
//   EditorRuntime (this header) owns what every feature shares: the navigator the application sets, the focus it
//   follows (the observed body, the focus timer), the last reading of the body, the processing pass, the one
//   program-made edit every feature edits the note through (ProgramEdit: which edit runs, the note held, the
//   safe inserter; an edit's task lives in the scope of the feature that started it and owns the hold on the
//   user's keys it is given), the key monitor with the keys it holds (KeyMonitor, HeldKeys) and the key
//   routing with the global quick-open hot key, the status line (StatusLine), the message beside the caret
//   (CaretMessage), which panels go at which event (hidePanels()), where every feature's panels stand
//   (PanelPlacement: one rule keeps them off one another's controls, the selection and the note's title, and
//   within the note's text area, which it reads from the last reading), and the task
//   scope of the pass's trigger applications (`featureTasks_`). The settings and the focused-note box are
//   the application's, handed to the runtime, which sets the box; so are the toolbar's skill provider and
//   the assistant's back end, which the application sets on those features. What of this a feature object
//   may use it is handed as an EditorShared; the last reading it is handed as a callback.
//   QuickOpen (QuickOpen.h) owns the quick-open panel, the recent rows and its searches.
//   OutlineRuntime (OutlineRuntime.h) owns the outline panel, the backlink cache and its redraws.
//   AssistantRuntime (AssistantRuntime.h) owns the assistant's panel (or the view a test gives), what
//   it works on and keeps (AssistantState), the answer streaming now, and its tasks:
//   answers, notes made of them, the write of an answer back into the note, the anchor note's title,
//   history loads and its "@" note searches. Its "#" offers the toolbar's skill list, handed as a callback.
//   ToolbarRuntime (ToolbarRuntime.h) owns the selection toolbar and the skill result panel, the
//   toolbar's delayed show, the one skill list (asked again at most every `skillListInterval`), the
//   skill run with its result, and their tasks. process()
//   updates it with each reading, a callback tells it whether a panel of ours has the keys; the focus
//   leaving the body, another note shown (which closes a skill too), a stop, Escape, a write starting
//   (ProgramEdit's `makeWay`), and quick open or the assistant showing hide it.
//   Its formats and skill writes are the one program-made edit; its skill list loads on the pool, a
//   skill runs on a thread of its own, and both come back to the main loop.
//   SlashMenu (SlashMenu.h; SlashMenu.cpp, SlashCommands.cpp) owns the slash panel, the query shown with its
//   list and selection, the query closed with Escape or by its command's failure, whether it shows and which
//   keys it takes, and the commands it carries out as the program-made edit. The pass calls update(), the key
//   monitor asks it which keys it takes (a Return on a menu listing nothing while the templates load holds
//   the note's keys until the list tells; EditorTemplates calls it back at each list read) and the key
//   routing calls route(); hidePanels() closes it when quick open or the assistant shows, a native write
//   starts, another note shows, the focus leaves the body, and at a stop. Its "ai" command opens the
//   assistant through a callback.
//   EditorTemplates (EditorTemplates.h; TemplateCreation.cpp) owns the template catalog, the templates
//   folder and the list last loaded, one load at a time. It sits below the slash menu, which holds it:
//   the menu lists and inserts its templates and asks for a load at each new query; reload() asks for
//   one too. EditorWriteBridge (App) calls createFromTemplate() and resolveInteractiveNote(), the
//   native writes the latter; useScriptedNotes() hands it the runtime's script writer. Its loads and
//   new notes read the store and run their scripts on the pool.
//   NativeWrites (NativeWrites.h) owns the writes for socket clients: their keystroke guard (the key
//   monitor, which a write starts when the enhancement is off and stops after it), the wait for a pause
//   in the user's typing in the written note, the note brought on screen, the focus and the user's note
//   given back, and new notes and the fallback written with the runtime's script writer.
//   Below them all: EditorActions (the primitive edits, NotesAX for reading the body and its window),
//   EditorSnapshot (one reading), the panels, and ProcessingRules (the pass's decisions as rows).
//
// Who calls whom
//   The focus timer, NotesAX's watch of Notes' focus moving (as when it shows another note) and any
//   application coming to the front call refreshFocus(), which runs process() on the body it read; the
//   body's own observer queues process() alone. refreshFocus() hands each body it reads to the message, which
//   tells there a failure or message the user was away for; process() hands the reading to the message, the
//   slash menu and the toolbar, then asks ProcessingRules what follows, and may start one edit. The key monitor
//   calls route() for a key it swallows to route (menu keys go to the slash menu, shortcuts to quick open, the
//   outline or the assistant; keys typed after it wait until route() has run), and process() once Notes had
//   any other (blockUndo() for a ⌘Z). It decides each key on the focus as the last capture found it: a key it
//   may route has the focus and the composition read again first, and a key it holds once Notes' focus moved
//   since has the note read again. The global quick-open hot key shows quick open without it.
//   noteFocused() tells the outline and quick open's recent notes of each newly focused note, and the assistant
//   while its panel shows, which then works on that note.
//   The assistant is opened by its shortcut or the slash menu's "ai" command and driven by its panel's events.
//   The outline and the assistant open a note (a backlink, a note made of an answer) through an `openNote`
//   callback the runtime points at quick open; both read the Notes window's frame through NotesAX. A feature
//   object never calls the runtime or another feature: what it needs of them, such as other panels making way,
//   it is handed as a callback; only the slash menu holds the templates, which sit below it. EditorWriteBridge
//   (App) calls the native writes; a write closes the slash menu through their `makeWay`, and an append or a
//   section write names its note through `resolveNote`, both set by the runtime; an interactive write's note
//   the bridge resolves itself, and so the note of a script write, which waits for a pause in the typing
//   there as the native writes do (untilTypingPausesIn()).
//
// Held keys
//   HeldKeys (HeldKeys.h, held by the key monitor) says how the keys typed during a program-made edit wait and
//   where they go, and holds the whole of it: a kept key goes to a place in its note's text, the caret moved
//   there first (KeyFocus, which the runtime answers from NotesAX and EditorActions). The runtime's part: the
//   focus check lets the keys waiting for the note it reads go, and those waiting for the permission to post
//   once it is back; at another note shown it drops the keys of notes gone from the store (deleted), asking
//   the store on the main loop, and says so; HeldKeys itself drops the keys of a body no note could be named
//   for once Notes' keys go elsewhere, and those whose place is gone from their note, and the runtime says so
//   too, the latter with what they typed. The safe inserter says where the keys of its run go (ProgramEdit
//   hands it on): its caret as placed, or as the run found it. The message beside the caret says what
//   waits (CaretMessage::showKeysHeld()): as the held keys tell the runtime of a change, on a later turn of
//   the main loop, while the key monitor runs and no stop came since, and at each other note shown; a message
//   Notes changed under as it was put up (keysMessageOwed()) waits for the next focus check. The safe
//   inserter shows no message of its own while keys wait for it, and asks nobody not to type while keys
//   typed would wait. An edit holds only the keys of the note it works in, except an editor write for a
//   socket client: it brings its own note on screen in place of the user's, and holds every note's keys
//   (NativeWrites). A stop keeps the key tap until the held keys that can go have gone (KeyMonitor); those
//   that cannot (their note not shown, no permission to post) are dropped then and the user told which, in
//   an alert (tellKeysDropped()); keys waiting for the permission are dropped, and the user told, past a
//   hold's bounds.
//
// Quitting
//   quit() is the editor's step of the application's quit, and ends by the mark it is given (3 s after the
//   quit began). The edit under way ends whole or taken back: its text placed, it stands; else the safe
//   inserter takes back what it wrote, with ⌘Z while Notes is in front, and, the user in another
//   application, where Notes stands behind it (the body read there, the ⌘Z posted to Notes' process), a
//   paste on its way waited for first as long as the mark allows. No wait is for the user to come back.
//   The keys the edit held then go where they were typed, ahead of any typed since; quit() is over once
//   the edit has ended and the tap has gone with the keys on their way. Keys that cannot go, and at the
//   mark those still kept, are dropped: the log says which, and onKeysDroppedAtQuit has the application
//   tell the user at the next launch, naming the note. Nothing posts keys after that.
//
// What runs where
//   Everything here runs on the main loop. Work that may block (backups, searches, backlinks, the database,
//   models) runs detached on the task runtime's pool holding only copies and shared services, and comes back
//   to the main loop; a skill's run and the assistant's answers are read on threads of their own and shown on
//   the main loop. Four database reads stay on the main loop, as their answer is wanted at once: a capture
//   of a body without a note identifier compares the stored notes of its title (NotesAX) until it names the
//   note, and again once Notes' focus moved or the title changed, or at each capture while another note bears
//   that title; resolveInteractiveNote() resolves a socket client's note; a quick-open pick made before its
//   query's rows came searches then; and the focus check, at another note shown while keys wait for others,
//   asks whether their notes are still stored. The focused-note box is read by the note service's request
//   threads, and an InsertStop may be stopped from any thread. The native writes and the notes made from a
//   template run in EditorWriteBridge's tasks, on the main loop, which keep the runtime while they run; their
//   template lookups and script writes go detached. Every other task of a feature lives in a task scope it
//   owns, or in `featureTasks_`: a scope goes before what its tasks use, and a task is never resumed once its
//   owner has gone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EditorKit/AssistantRuntime.h"
#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorEnvironment.h"
#include "EditorKit/EditorShared.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/EditorSnapshot.h"
#include "EditorKit/EditorTemplates.h"
#include "EditorKit/FocusedNoteBox.h"
#include "EditorKit/GlobalHotKey.h"
#include "EditorKit/KeyMonitor.h"
#include "EditorKit/NativeWrites.h"
#include "EditorKit/NotePlace.h"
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
#include "EditorKit/SlashMenu.h"
#include "EditorKit/StatusLine.h"
#include "EditorKit/ToolbarRuntime.h"
#include "EditorLogic/InsertionPlan.h"
#include "EditorLogic/Shortcut.h"
#include "EditorLogic/Triggers.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Desktop/DesktopServices.h"
#include "Platform/Tasks/Task.h"
#include "Platform/Tasks/TaskRuntime.h"
#include "Platform/Tasks/TaskScope.h"
#include "Platform/Timer.h"
#include "Platform/UI/UIApplication.h"

namespace velloran {

class EditorLibrary;

// The editor enhancement inside Notes: decides when it runs, follows the Notes body that has the
// keyboard focus, watches it through an accessibility observer and runs the processing pass whenever
// something may have changed. One per desktop session, created stopped. See the map above for what other
// threads touch.
class EditorRuntime {
public:
    static constexpr Clock::Duration focusInterval = std::chrono::milliseconds(200);
    // How long a divider trigger waits for Notes' own em-dash substitution before it applies.
    static constexpr Clock::Duration dividerWait = std::chrono::milliseconds(60);

    static constexpr std::string_view offStatus = "编辑增强未开启";
    static constexpr std::string_view pausedStatus = "编辑增强已暂停";
    static constexpr std::string_view permissionStatus = "请授权辅助功能和输入监控";
    static constexpr std::string_view runningStatus = StatusLine::running;

    // A conversion that Notes is expected to make by itself.
    struct NativeListIntent {
        std::string uuid;
        UTF16Offset offset;
        std::string text;
    };
    struct NativeQuoteIntent {
        std::string uuid;
        UTF16Offset offset;
        std::string text;
    };
    struct NativeDividerIntent {
        std::string uuid;
        UTF16Offset offset;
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
    // Stops, then starts and reloads the templates when the enhancement is enabled and not paused; else
    // only sets the status.
    void reload();
    void start();
    void stop();
    // Quorvel quits, the editor's share of it ending at `by`: stops, and calls `done` once the edit under
    // way has ended and the kept keys that can go have gone to Notes in their order, ahead of anything
    // typed since. The edit takes back what it wrote, without waiting for the store to confirm it; with
    // Notes behind another application, where it stands, without waiting for the user to come back. Keys
    // that cannot go (their note not shown, no permission to post), and at `by` those still kept, are
    // dropped and logged, and onKeysDroppedAtQuit told. Nothing posts keys after Quorvel.
    void quit(Clock::TimePoint by, std::function<void()> done);
    // Kept keys a quit dropped, with the title of their note (empty when none is known): the user is to be
    // told at the next launch.
    std::function<void(const HeldKeys::Dropped& dropped, const std::string& title)> onKeysDroppedAtQuit;
    // One focus check: the timer's tick, an activation, Notes' focus moving and the start run it. The body
    // read last, focused still but not readable this time, counts as not left.
    void refreshFocus();
    // In ProcessingPass.cpp: the processing pass and the reaction to an undo key, which arrive with the
    // Markdown triggers. `captured`: the body as the caller has just read it, so that the pass does not
    // read it again.
    void process(std::optional<EditorSnapshot> captured = std::nullopt);

    // The operations of the editor features, each feature in files of its own, named above its members.

    // The slash menu under the caret, and the templates it offers.
    SlashMenu& slashMenu() { return slashMenu_; }
    EditorTemplates& editorTemplates() { return editorTemplates_; }

    // The outline beside the Notes window.
    OutlineRuntime& outliner() { return outliner_; }

    // The selection toolbar and its skills.
    ToolbarRuntime& toolbarRuntime() { return toolbarRuntime_; }

    // Quick open, over the navigator.
    QuickOpen& quickOpener() { return quickOpener_; }

    // The assistant beside the note.
    AssistantRuntime& assistant() { return assistant_; }

    // How the features reach the note service: set by the application once the runtime is made, none
    // without a service. Quick open, the outline and the assistant read `navigator` at each use.
    std::shared_ptr<NoteNavigator> navigator;

    // The writes through the open Notes editor, for socket clients.
    NativeWrites& nativeWrites() { return nativeWrites_; }

    // In EditorRuntime.cpp: the background writer of the editor's own notes and fallbacks, handed to the
    // native writes and the templates; tests give one that writes no script.
    void useScriptedNotes(std::shared_ptr<const ScriptedNotes> writer);

    // The runtime's state, as the application and the tests read it.
    const std::string& status() const { return status_.text(); }
    // The focus timer and the key tap both run.
    bool monitoringActive() const { return timer_ != nullptr && keys_.isStarted(); }
    EditorActions& actions() { return actions_; }
    KeyMonitor& keys() { return keys_; }
    PanelHost& panels() { return panels_; }
    bool isProcessing() const { return edits_.isProcessing(); }
    // A program-made edit of the note runs (the safe inserter's): the pass and the menu keep out of its way.
    bool insertionBusy() const { return edits_.insertionBusy(); }

private:
    // In EditorRuntime.cpp.
    //
    // Removes the accessibility observer of the current body, if any.
    void unbind();
    // After a write of the system's own, takes the focused body as already seen, so no trigger fires on it.
    void adoptEditorSnapshot();
    // Observes the snapshot's body, unless the observer already watches that body of that process.
    void observe(const EditorSnapshot& snapshot);
    // Keys wait for notes other than `shown`: those of a note gone from the store are dropped, and the
    // user told.
    void dropKeysOfDeletedNotes(const std::string& shown);
    // Kept keys the held keys dropped: the user is told which and why, beside the caret while the editor
    // runs, in an alert once it stopped, through onKeysDroppedAtQuit at a quit.
    void tellKeysDropped(const HeldKeys::Dropped& dropped);
    // The quit is over once the edit has ended and the tap has gone.
    void quitIfOver();
    // The quit's share has run out: the keys still kept are dropped, the tap goes.
    void cutQuit();
    void finishQuit();
    // Runs `step` on a later turn of the loop (what the held keys tell may come inside the tap's verdict),
    // if the run on now still is; nothing once the key monitor has stopped.
    void laterInThisRun(std::function<void(EditorRuntime&)> step);
    // Why panels beside the note go: one of them shows (the others make way), a native write, any write,
    // Escape, another note shown, the focus leaving the body or Notes, a stop. Which go for each is said
    // once, in hidePanels(). `noteShown`: for noteLeft, the note shown now.
    enum class PanelsGo { forQuickOpen, forOutline, forAssistant, forNativeWrite, forWrite, escape, noteLeft, bodyLeft, notesLeft, stopped };
    void hidePanels(PanelsGo why, const std::string& noteShown = {});

    // In ProcessingPass.cpp.
    //
    void dropNativeIntents(ProcessingRules::IntentEvent event);
    // The user's ⌘Z reached Notes: the running edit goes, and the body as Notes leaves it is taken as seen.
    void blockUndo();
    // The reading becomes the observed one, and, with no composition going on, the one keys typed from
    // now on add to.
    void takeAsObserved(const EditorSnapshot& snapshot);
    // The reading, its caret after keys typed from `from` on, taken as observed without them: the next
    // pass reads them as just typed.
    void typedAfter(const EditorSnapshot& snapshot, UTF16Offset from);
    // The pass's steps after observation; the snapshot's readers are asked only as far as needed.
    // `before`: the reading observed last; `settled`: the last one of the note with no composition going on.
    void matchAndStart(const EditorSnapshot& snapshot, const std::optional<NotePlace>& before,
                       const std::optional<NotePlace>& settled, bool changed);
    // A marker closed between the settled caret and this reading's caret: keys typed after it reached
    // Notes before the pass read the body.
    std::optional<Trigger> markerClosedBeforeTheCaret(const EditorSnapshot& snapshot, const std::optional<NotePlace>& settled,
                                                      const std::function<std::optional<Trigger>(int64_t)>& matchAt) const;
    // A list, quote or dash conversion Notes made itself: nothing to change in the note, and what the
    // status or the message beside the caret said of an earlier command is over.
    void nativeConverted();
    void startTrigger(const EditorSnapshot& snapshot, Trigger trigger, UTF16Offset lineOffset);
    // `held`: the user's keys wait until the application is over.
    Task<void> applyTrigger(std::string id, uint64_t run, EditorSnapshot snapshot, Trigger trigger, UTF16Offset lineOffset,
                            HeldKeys::Hold held);
    // A conversion that stopped because the user left its note: whether the marker is still as typed
    // (no edit sent to Notes since the count `sentBefore`) or may have changed.
    VelloranError leftWhileConverting(const EditorSnapshot& snapshot, const Trigger& trigger, UTF16Offset lineOffset,
                                      uint64_t sentBefore) const;
    TriggerContext triggerContext(const EditorSnapshot& snapshot) const;

    // In KeyRouting.cpp.
    //
    // The shortcuts of the settings handed to the key monitor; they take effect at a start only.
    void registerShortcuts();
    void unregisterShortcuts();
    void installKeyHandlers();
    // A key the key monitor swallowed: a menu key while the slash menu shows, else the shortcut it is.
    void route(uint16_t keyCode, uint64_t modifiers);
    void onKey(uint16_t keyCode, uint64_t modifiers);
    void onUndoWillPass();
    // Every focus capture: a note newly focused is recorded as recent and has its backlinks asked, and
    // the outline, while shown, follows the note.
    void noteFocused(const EditorSnapshot& snapshot);
    // The slash menu, quick open or the assistant has the keys: the user works there, not in the note.
    bool panelHasKeys() const;

    std::shared_ptr<EditorSettings> settings_;
    Surroundings surroundings_;
    EditorActions actions_;
    KeyMonitor keys_;
    PanelPlacement placement_{surroundings_.ui, surroundings_.desktop.screens};
    PanelHost panels_{placement_};
    StatusLine status_{offStatus};
    ProgramEdit edits_{actions_, panels_, keys_};
    CaretMessage message_{panels_, actions_.notesAX(), keys_, edits_, status_};
    EditorShared shared_{settings_, navigator, actions_, keys_, edits_, status_, message_, placement_,
                         surroundings_.desktop, surroundings_.tasks};
    NativeWrites nativeWrites_{shared_};
    std::vector<std::unique_ptr<AXObservation>> observer_;
    std::optional<int32_t> observerPID_;
    std::optional<AXElement> observedArea_;
    std::unique_ptr<Timer> timer_;
    // A quit under way: the end of its share, and what to call once it is over.
    std::unique_ptr<Timer> quitting_;
    std::function<void()> quitDone_;
    std::unique_ptr<ActivationObservation> workspaceToken_;
    std::optional<std::string> suppressedSignature_;
    std::optional<std::string> seenSignature_;
    // The reading the pass took as observed last, whether it was composing, and the last one of a note
    // with no composition going on.
    std::optional<NotePlace> observed_;
    bool wasComposing_ = false;
    std::optional<NotePlace> settled_;
    bool undoPending_ = false;
    bool undoAwaitingSnapshot_ = false;
    std::optional<std::string> undoHoldUUID_;
    std::optional<NativeListIntent> nativeListIntent_;
    std::optional<NativeQuoteIntent> nativeQuoteIntent_;
    std::optional<NativeDividerIntent> nativeDividerIntent_;
    // A pass for the notifications is queued and has not run yet.
    bool passQueued_ = false;
    std::optional<std::string> focusedNoteUUID_;
    std::shared_ptr<FocusedNoteBox> focusedNoteBox_;
    std::optional<EditorSnapshot> lastNotesSnapshot_;
    EditorTemplates editorTemplates_{shared_, surroundings_.noIndex};
    SlashMenu slashMenu_{shared_, editorTemplates_};
    std::optional<Shortcut> quickOpenShortcut_;
    std::optional<Shortcut> outlineShortcut_;
    std::optional<Shortcut> aiShortcut_;
    // The quick-open shortcut registered with the desktop; none when refused.
    std::unique_ptr<GlobalHotKey> globalQuickOpen_;
    // Callbacks handed out hold this weakly and do nothing once the runtime has gone.
    std::shared_ptr<EditorRuntime*> self_ = std::make_shared<EditorRuntime*>(this);
    // The pass's trigger applications, the one program-made edit it starts. They go before the pieces
    // of the runtime they use, never resumed once the runtime goes.
    TaskScope featureTasks_{surroundings_.tasks};
    ToolbarRuntime toolbarRuntime_{shared_};
    QuickOpen quickOpener_{shared_};
    OutlineRuntime outliner_{shared_};
    AssistantRuntime assistant_{shared_};
};

}  // namespace velloran
