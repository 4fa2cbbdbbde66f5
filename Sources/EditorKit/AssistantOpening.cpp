// The assistant opened beside the note being edited: the note and selection it works on, the context
// that goes with a question, the skills offered for "#", and the focus handed back to Notes on closing.
#include "EditorKit/AssistantRuntime.h"
#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorLibrary.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Unicode.h"

namespace velloran {

AssistantRuntime::AssistantRuntime(EditorShared& shared)
    : settings_(shared.settings),
      actions_(shared.actions),
      edits_(shared.edits),
      status_(shared.status),
      message_(shared.message),
      desktop_(shared.desktop),
      tasks_(shared.tasks),
      navigator_(shared.navigator),
      assistantPanel_(std::make_shared<AssistantPanel>(shared.placement, shared.desktop.workspace)),
      assistantTasks_(shared.tasks) {}

void AssistantRuntime::open() {
    if (!assistantBackend || !assistantView_) return;
    std::optional<EditorSnapshot> snapshot;
    try {
        snapshot = actions_.notesAX().capture();
    } catch (const std::exception&) {
        if (lastReading) snapshot = lastReading();
    }
    if (!snapshot) {
        // Told beside the caret once the user is in a body again, where the hot key then works.
        message_.tell(status_.run(), std::string(assistantNoBody));
        return;
    }
    updateAnchor(*snapshot);
    if (makeWay) makeWay();
    installAssistantEvents();
    if (assistant_.conversation.empty()) newAssistantConversation();
    renderAssistantContext();
    assistantView_->show(assistant_.anchor->window);
    // Asked now, the list is there by the first "#".
    if (offeredSkills) offeredSkills();
}

void AssistantRuntime::installAssistantEvents() {
    std::weak_ptr<AssistantRuntime*> weak = self_;
    // Each event reaches the assistant only while it is there.
    auto on = [weak]<typename... Args>(void (AssistantRuntime::*operation)(Args...)) {
        return [weak, operation](Args... arguments) {
            if (auto self = weak.lock()) ((*self)->*operation)(arguments...);
        };
    };
    auto& events = assistantView_->events;
    events.send = on(&AssistantRuntime::sendAssistant);
    events.stop = on(&AssistantRuntime::stopAssistant);
    events.newConversation = on(&AssistantRuntime::newAssistantConversation);
    events.history = [weak] {
        if (auto self = weak.lock()) (*self)->startAssistantTask((*self)->showAssistantHistory());
    };
    events.pickHistory = [weak](const std::string& id) {
        if (auto self = weak.lock()) (*self)->startAssistantTask((*self)->loadAssistantConversation(id));
    };
    events.close = on(&AssistantRuntime::close);
    events.apply = on(&AssistantRuntime::applyAssistant);
    events.inputChanged = on(&AssistantRuntime::assistantInputChanged);
    events.pickSuggestion = on(&AssistantRuntime::pickAssistantSuggestion);
    events.suggestionsDismissed = on(&AssistantRuntime::dismissAssistantSuggestions);
    events.contextToggle = on(&AssistantRuntime::toggleAssistantContext);
    events.becameKey = [weak] {
        auto self = weak.lock();
        if (!self || !(*self)->lastReading) return;
        if (auto reading = (*self)->lastReading()) (*self)->updateAnchor(*reading);
    };
}

void AssistantRuntime::startAssistantTask(Task<void> task) {
    assistantTasks_.spawn(std::move(task).ownedBy(self_));
}

void AssistantRuntime::updateAnchor(const EditorSnapshot& snapshot) {
    const auto& previous = assistant_.anchor;
    bool sameNote = previous && previous->uuid == snapshot.uuid;
    // Until the title is read off the main loop, the note keeps the one it had.
    std::string title = sameNote ? previous->title : std::string(assistantUnknownNote);
    std::string selected;
    if (!snapshot.selection.isEmpty()) {
        auto text = snapshot.text.units();
        auto start = std::min(snapshot.selection.location.index(), text.size());
        selected = Unicode::fromUTF16(std::u16string_view(text).substr(start, snapshot.selection.length.index()));
    }
    // Another note: its selection goes with the next question again; the same note keeps the choice.
    if (!sameNote) assistant_.includeSelection = true;
    auto window = actions_.notesAX().windowFrame(snapshot);
    if (!window) window = previous ? previous->window : SessionRect{};
    assistant_.anchor = AssistantAnchor{snapshot.uuid, std::move(title), std::move(selected), snapshot.selection, *window};
    renderAssistantContext();
    if (!sameNote) retellWriteStatus();
    startAssistantTask(readAnchorTitle(snapshot.uuid));
}

Task<void> AssistantRuntime::readAnchorTitle(std::string uuid) {
    auto read = [library = actions_.sharedLibrary(), uuid] { return library->store().metaForUUID(uuid).title; };
    std::string title;
    try {
        title = co_await detached(read);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        co_return;  // the title it has stays
    }
    if (!assistant_.anchor || assistant_.anchor->uuid != uuid) co_return;
    assistant_.anchor->title = std::move(title);
    renderAssistantContext();
}

void AssistantRuntime::toggleAssistantContext(const std::string& id) {
    constexpr std::string_view mentionPrefix = "mention:";
    if (id == "selection")
        assistant_.includeSelection = !assistant_.includeSelection;
    else if (id == "note")
        assistant_.includeNote = !assistant_.includeNote;
    else if (id == "skill")
        assistant_.skill.reset();
    else if (id.starts_with(mentionPrefix))
        std::erase_if(assistant_.mentions, [&](const AssistantMention& mention) {
            return std::string(mentionPrefix) + mention.uuid == id;
        });
    renderAssistantContext();
}

void AssistantRuntime::hide() {
    stopAssistant();
    if (assistantView_) assistantView_->hide();
}

void AssistantRuntime::close() {
    stopAssistant();
    if (!assistantView_) return;
    assistantView_->hide();
    returnFocusToNotes();
}

}  // namespace velloran
