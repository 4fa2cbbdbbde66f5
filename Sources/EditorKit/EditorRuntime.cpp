#include "EditorKit/EditorRuntime.h"

#include <array>
#include <utility>

#include "EditorKit/EditorLibrary.h"
#include "EditorLogic/NotesAXIdentity.h"
#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/Log.h"

namespace velloran {

namespace {

constexpr const char* valueChanged = "AXValueChanged";
constexpr const char* selectionChanged = "AXSelectedTextChanged";

// What the key monitor knows of Notes for each key: the focus as the last capture found it (the focus
// check's every 200 ms, or a pass's or a write's since), so that no key waits for the session; a key the
// monitor would route has it read again, and so has a key to be held once Notes' focus moved since.
class NotesKeyFocus : public KeyFocus {
public:
    explicit NotesKeyFocus(EditorActions& actions) : actions_(actions), notesAX_(actions.notesAX()) {}

    void readAgain() override { notesAX_.readFocus(); }
    std::optional<AXElement> focusedArea() override { return notesAX_.seenFocus().area; }
    bool isComposing(const AXElement&) override { return notesAX_.seenFocus().composing; }
    bool notesIsFrontmost() override { return notesAX_.seenFocus().notesFrontmost; }
    std::optional<KeysTarget> keysGoTo() override {
        // The last capture may have found the note the user just left.
        if (notesAX_.focusMovedSinceCapture()) readNoteAgain();
        return notesAX_.keysGoTo();
    }
    void readNoteAgain() override {
        try {
            notesAX_.capture();
        } catch (const std::exception&) {
            // Notes' keys then go to no note known, and every held key waits for the focus check.
        }
    }
    uint64_t noteSwitches() override { return notesAX_.noteSwitches(); }
    std::optional<NotePlace> placeWhenLeft(const std::string& note) override {
        const auto& left = notesAX_.placeWhenLeft();
        return left && left->uuid == note ? left : std::nullopt;
    }
    std::optional<NotePlace> placeBeforeRestart(const std::string& note) override {
        auto left = notesAX_.placeBeforeRestart();
        return left && left->uuid == note ? left : std::nullopt;
    }
    std::optional<NotePlace> shown() override {
        const auto& goesTo = notesAX_.keysGoTo();
        if (!goesTo || goesTo->note.empty()) return std::nullopt;
        return notesAX_.lastReading(goesTo->note);
    }
    bool moveCaret(const NotePlace& shown, UTF16Range at) override {
        try {
            auto body = notesAX_.capture(shown.uuid);
            if (body.text.utf8() != shown.text) return false;
            return actions_.select(at, body).selection == at;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    EditorActions& actions_;
    NotesAX& notesAX_;
};

}  // namespace

EditorRuntime::EditorRuntime(std::shared_ptr<EditorSettings> settings, std::shared_ptr<EditorLibrary> library,
                             std::shared_ptr<FocusedNoteBox> focusedNoteBox, Surroundings surroundings)
    : settings_(std::move(settings)),
      surroundings_(std::move(surroundings)),
      actions_(std::move(library), surroundings_.desktop, *surroundings_.environment),
      keys_(surroundings_.tasks.loop(), surroundings_.desktop.eventTaps, surroundings_.desktop.eventPosting,
            surroundings_.desktop.permissions,
            std::make_shared<NotesKeyFocus>(actions_), EditorActions::eventMarker),
      focusedNoteBox_(std::move(focusedNoteBox)) {
    installKeyHandlers();
    edits_.adoptBody = [this] { adoptEditorSnapshot(); };
    edits_.makeWay = [this] { hidePanels(PanelsGo::forWrite); };
    placement_.noteArea = [this] { return lastNotesSnapshot_ ? NoteArea::of(*lastNotesSnapshot_) : std::nullopt; };
    std::weak_ptr<EditorRuntime*> weak = self_;
    edits_.readTypedOn = [weak, &loop = surroundings_.tasks.loop()] {
        loop.async([weak] {
            if (auto self = weak.lock()) (*self)->process();
        });
    };
    // The features are the runtime's own members: none outlives it.
    quickOpener_.makeWay = [this] { hidePanels(PanelsGo::forQuickOpen); };
    outliner_.makeWay = [this] { hidePanels(PanelsGo::forOutline); };
    outliner_.openNote = [this](const std::string& uuid) { quickOpener_.openNote(uuid); };
    assistant_.makeWay = [this] { hidePanels(PanelsGo::forAssistant); };
    assistant_.lastReading = [this] { return lastNotesSnapshot_; };
    assistant_.openNote = [this](const std::string& uuid) { quickOpener_.openNote(uuid); };
    assistant_.offeredSkills = [this] {
        toolbarRuntime_.refreshSkillList();
        return toolbarRuntime_.toolbar().skills;
    };
    toolbarRuntime_.panelHasKeys = [this] { return panelHasKeys(); };
    slashMenu_.openAssistant = [this](std::optional<EditorSnapshot> reading) {
        if (reading) lastNotesSnapshot_ = std::move(reading);
        assistant_.open();
    };
    nativeWrites_.makeWay = [this] { hidePanels(PanelsGo::forNativeWrite); };
    nativeWrites_.resolveNote = [this](const std::string& id) { return editorTemplates_.resolveInteractiveNote(id); };
    useScriptedNotes(ScriptedNotes::scriptWriter(actions_.library().sharedStore()));
    // A quit waits for the write under way.
    edits_.inserter().runEnded = [weak, &loop = surroundings_.tasks.loop()] {
        loop.async([weak] {
            if (auto self = weak.lock()) (*self)->quitIfOver();
        });
    };
    // An edit's hold may end after a stop: once the monitor has stopped, or a stop came before it is told,
    // nothing is told of its keys, where no focus check would take it away.
    keys_.held().onChanged = [this] { laterInThisRun([](EditorRuntime& self) { self.message_.showKeysHeld(); }); };
    keys_.held().onDropped = [this](const HeldKeys::Dropped& dropped) { tellKeysDropped(dropped); };
    // Another note shown, or the focus gone from the body: the focus check runs now rather than at its
    // next tick, so that what stood beside the old note does not linger over the new one.
    actions_.notesAX().onFocusMoved = [weak, &loop = surroundings_.tasks.loop()] {
        loop.async([weak] {
            if (auto self = weak.lock()) (*self)->refreshFocus();
        });
    };
    workspaceToken_ = surroundings_.desktop.workspace->observeActivations([weak](const RunningApplication&) {
        if (auto self = weak.lock()) (*self)->refreshFocus();
    });
}

EditorRuntime::~EditorRuntime() {
    workspaceToken_.reset();
    stop();
}

void EditorRuntime::reload() {
    stop();
    if (settings_->enabled() && !settings_->paused()) {
        start();
        editorTemplates_.refreshTemplates();
        return;
    }
    status_.set(settings_->paused() ? pausedStatus : offStatus);
}

void EditorRuntime::start() {
    if (!keys_.start()) {
        status_.set(permissionStatus);
        return;
    }
    status_.set(runningStatus);
    registerShortcuts();
    std::weak_ptr<EditorRuntime*> weak = self_;
    timer_ = Timer::repeating(surroundings_.tasks.loop(), focusInterval, [weak] {
        if (auto self = weak.lock()) (*self)->refreshFocus();
    });
    refreshFocus();
}

void EditorRuntime::stop() {
    status_.nextRun();
    edits_.drop(InsertStop::Reason::stopped);
    timer_.reset();
    keys_.stop();
    hidePanels(PanelsGo::stopped);
    unbind();
    unregisterShortcuts();
    focusedNoteUUID_.reset();
    slashMenu_.forgetDismissed();
    seenSignature_.reset();
    observed_.reset();
    settled_.reset();
    wasComposing_ = false;
    undoPending_ = false;
    undoAwaitingSnapshot_ = false;
    undoHoldUUID_.reset();
    dropNativeIntents(ProcessingRules::IntentEvent::stopped);
}

void EditorRuntime::quit(Clock::TimePoint by, std::function<void()> done) {
    quitDone_ = std::move(done);
    auto& loop = surroundings_.tasks.loop();
    std::weak_ptr<EditorRuntime*> weak = self_;
    quitting_ = Timer::oneShot(loop, by - loop.clock().monotonicNow(), [weak] {
        if (auto self = weak.lock()) (*self)->cutQuit();
    });
    // An edit ends whole or taken back, within the share: Notes behind another application is taken back
    // where it stands, without waiting for the user; nobody waits to hear it confirmed in the store.
    edits_.quit(by);
    stop();
    keys_.onTapGone = [weak] {
        if (auto self = weak.lock()) (*self)->quitIfOver();
    };
    quitIfOver();
}

void EditorRuntime::quitIfOver() {
    // The keys on their way are in the system's event stream once the tap has gone, ahead of any typed
    // from now on.
    if (!quitDone_ || edits_.inserter().running() || keys_.hasTap()) return;
    finishQuit();
}

void EditorRuntime::cutQuit() {
    if (!quitDone_) return;
    if (edits_.inserter().running())
        Log::error("editor", "退出时写入还没有结束，不再等它 phase={}", edits_.inserter().phase());
    // Nothing posts the keys still kept from now on: they are dropped, and the user told at the next launch.
    keys_.stopNow();
    finishQuit();
}

void EditorRuntime::finishQuit() {
    quitting_.reset();
    if (auto done = std::exchange(quitDone_, nullptr)) done();
}

void EditorRuntime::tellKeysDropped(const HeldKeys::Dropped& dropped) {
    using Why = HeldKeys::Dropped::Why;
    std::string title;
    if (auto reading = dropped.note.empty() ? std::nullopt : actions_.notesAX().lastReading(dropped.note))
        title = NotesAXIdentity::firstLine(reading->text).value_or("");
    if (dropped.why == Why::stopped) {
        // Nothing runs beside the caret once stopped: an alert says it, or, Quorvel going, the next launch.
        if (quitting_) {
            if (onKeysDroppedAtQuit) onKeysDroppedAtQuit(dropped, title);
            return;
        }
        surroundings_.ui.runModal({"Quorvel", CaretMessage::keysDroppedAtStopMessage(dropped.count, dropped.typed, title)});
        return;
    }
    std::string message;
    switch (dropped.why) {
        case Why::noPermission: message = CaretMessage::keysWithoutPermissionDroppedMessage(dropped.count, dropped.typed); break;
        case Why::placeGone: message = CaretMessage::keysPlaceGoneMessage(dropped.count, dropped.typed, title); break;
        case Why::notPosted: message = CaretMessage::keysNotTakenMessage(dropped.count, dropped.typed); break;
        case Why::noNoteNamed:
        case Why::stopped: message = CaretMessage::keysDroppedMessage(dropped.count); break;
    }
    laterInThisRun([message](EditorRuntime& self) { self.message_.showKeysDropped(message); });
}

void EditorRuntime::hidePanels(PanelsGo why, const std::string& noteShown) {
    struct Going {
        bool message = false, slashMenu = false, toolbar = false, skillResult = false, outline = false,
             assistant = false, quickOpen = false;
    };
    // By PanelsGo. A panel that takes the keys closes the slash menu and the toolbar, which answer keys
    // typed in the note; the outline takes none, so only the message beside the caret makes way for it.
    static constexpr std::array<Going, 10> going{{
        {.message = true, .slashMenu = true, .toolbar = true},                                       // forQuickOpen
        {.message = true},                                                                           // forOutline
        {.message = true, .slashMenu = true, .toolbar = true, .outline = true, .quickOpen = true},   // forAssistant
        {.slashMenu = true},                                                                         // forNativeWrite
        // The write changes the selection the toolbar stands at, and its buttons wait for the write.
        {.toolbar = true},                                                                           // forWrite
        {.message = true, .toolbar = true},                                                          // escape
        // What stands at the old note's selection, a write's message too, would cover the new note; a
        // message shown at the new one already stays.
        {.message = true, .slashMenu = true, .toolbar = true, .skillResult = true},                  // noteLeft
        {.message = true, .slashMenu = true, .toolbar = true},                                       // bodyLeft
        {.message = true, .slashMenu = true, .toolbar = true, .outline = true},                      // notesLeft
        // The assistant's answer stops too; the focus stays where the user has it.
        {true, true, true, true, true, true, true},                                                  // stopped
    }};
    static_assert(going.size() == static_cast<size_t>(PanelsGo::stopped) + 1);
    const auto& go = going[static_cast<size_t>(why)];
    if (go.message && why == PanelsGo::noteLeft)
        message_.hideMessageNotAt(noteShown);
    else if (go.message && why == PanelsGo::escape)
        message_.wentOn();
    else if (go.message)
        message_.hideMessage();
    if (go.slashMenu) slashMenu_.close();
    if (go.toolbar && why == PanelsGo::escape)
        toolbarRuntime_.dismissToolbar();
    else if (go.toolbar)
        toolbarRuntime_.hideToolbar();
    if (go.skillResult) toolbarRuntime_.closeSkill();
    if (go.outline) outliner_.hideOutline();
    if (go.assistant) assistant_.hide();
    if (go.quickOpen) quickOpener_.panel().hide();
}

void EditorRuntime::unbind() {
    observer_.clear();
    observedArea_.reset();
    observerPID_.reset();
}

void EditorRuntime::refreshFocus() {
    if (!timer_) return;
    std::optional<EditorSnapshot> snapshot;
    try {
        snapshot = actions_.notesAX().capture();
    } catch (const VelloranError& error) {
        // Notes was mid-change: everything stays for the next tick.
        if (error.code == VelloranError::conflict.code) return;
    } catch (const std::exception&) {
    }
    if (!snapshot) {
        // A reading whose call failed found no focus without seeing it go: while a body is watched, it is
        // read once more before anyone is taken to have left.
        if (!actions_.notesAX().seenFocus().area && observedArea_) actions_.notesAX().readFocus();
        // The body read last still has the focus and could not be read this time: nobody left it, and
        // what stands there, a write's message too, stays for the next tick.
        const auto& focus = actions_.notesAX().seenFocus();
        if (lastNotesSnapshot_ && focus.area == lastNotesSnapshot_->element) return;
        edits_.notesLeft();
        hidePanels(focus.notesFrontmost ? PanelsGo::bodyLeft : PanelsGo::notesLeft);
        unbind();
        return;
    }
    // Another note than at the last check: one the user left before, or a new one.
    bool anotherNote = focusedNoteUUID_ && *focusedNoteUUID_ != snapshot->uuid;
    if (anotherNote) {
        hidePanels(PanelsGo::noteLeft, snapshot->uuid);
        dropKeysOfDeletedNotes(snapshot->uuid);
    }
    // Keys still wait for the edit, and those typed here will too, or they wait for another note: the note
    // now in front says so, and so does the next check after Notes changed under the message.
    if ((anotherNote || message_.keysMessageOwed()) && keys_.held().count() > 0) message_.showKeysHeld(snapshot);
    lastNotesSnapshot_ = snapshot;
    keys_.held().releaseWaiting();
    // Keys that waited for this note put its caret back where they go first: what follows reads it there.
    if (auto now = actions_.notesAX().lastReading(snapshot->uuid); now && now->selection != snapshot->selection) {
        try {
            snapshot = actions_.notesAX().capture(snapshot->uuid);
            lastNotesSnapshot_ = snapshot;
        } catch (const std::exception&) {
            return;
        }
    }
    message_.hideMessageMovedFrom(*snapshot);
    message_.tellOnReturn(*snapshot);
    focusedNoteBox_->set(snapshot->uuid);
    noteFocused(*snapshot);
    observe(*snapshot);
    process(std::move(snapshot));
}

void EditorRuntime::dropKeysOfDeletedNotes(const std::string& shown) {
    size_t dropped = 0;
    for (const auto& [note, count] : keys_.held().keptElsewhere(shown)) {
        try {
            actions_.library().store().metaForUUID(note);
        } catch (const VelloranError& error) {
            if (error.code == "NOT_FOUND") dropped += keys_.held().dropKeysFor(note);
        } catch (const std::exception&) {
            // Not known to be gone: its keys wait on.
        }
    }
    if (dropped > 0) message_.showKeysDropped(CaretMessage::keysOfDeletedNoteDroppedMessage(dropped));
}

void EditorRuntime::laterInThisRun(std::function<void(EditorRuntime&)> step) {
    if (!keys_.isStarted()) return;
    std::weak_ptr<EditorRuntime*> weak = self_;
    surroundings_.tasks.loop().async([weak, run = status_.run(), step = std::move(step)] {
        if (auto self = weak.lock(); self && (*self)->status_.current(run)) step(**self);
    });
}

void EditorRuntime::observe(const EditorSnapshot& snapshot) {
    if (observerPID_ == snapshot.pid && observedArea_ == snapshot.element) return;
    unbind();
    std::weak_ptr<EditorRuntime*> weak = self_;
    auto& loop = surroundings_.tasks.loop();
    std::vector<std::unique_ptr<AXObservation>> observations;
    for (const char* name : {valueChanged, selectionChanged}) {
        auto observation = surroundings_.desktop.accessibility->observe(
            snapshot.element, name, [weak, &loop](const AXElement&, const std::string&) {
                auto self = weak.lock();
                if (!self) return;
                // The callback itself never reads the body: the pass runs later. One queued pass reads
                // the body as it is by then, for every notification before it; so does the pass of a
                // key still on its way.
                if ((*self)->passQueued_ || (*self)->keys_.keyDeliveryDue()) return;
                (*self)->passQueued_ = true;
                loop.async([weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    (*self)->passQueued_ = false;
                    (*self)->process();
                });
            });
        // Without an observer the timer and the keys still drive the passes.
        if (!observation.ok()) return;
        observations.push_back(std::move(observation).value());
    }
    observer_ = std::move(observations);
    observedArea_ = snapshot.element;
    observerPID_ = snapshot.pid;
}

void EditorRuntime::useScriptedNotes(std::shared_ptr<const ScriptedNotes> writer) {
    nativeWrites_.useScriptedNotes(writer);
    editorTemplates_.useScriptedNotes(std::move(writer));
}

void EditorRuntime::adoptEditorSnapshot() {
    try {
        auto snapshot = actions_.notesAX().capture();
        takeAsObserved(snapshot);
        seenSignature_ = snapshot.signature();
        suppressedSignature_ = seenSignature_;
    } catch (const std::exception&) {
        // Nothing readable to adopt: the intents still go.
    }
    dropNativeIntents(ProcessingRules::IntentEvent::ownEdit);
}

}  // namespace velloran
