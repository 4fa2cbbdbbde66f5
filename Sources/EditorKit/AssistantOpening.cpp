// The assistant opened beside the note being edited: the note and selection it works on, the context
// that goes with a question, the skills offered for "#", and the focus handed back to Notes on closing.
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorRuntime.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Unicode.h"

namespace velloran {

void EditorRuntime::openAssistant() {
    if (!assistantBackend || !assistantView_) return;
    std::optional<EditorSnapshot> snapshot;
    try {
        snapshot = actions_.notesAX().capture();
    } catch (const std::exception&) {
        snapshot = lastNotesSnapshot_;
    }
    if (!snapshot) {
        status_.set(assistantNoBody);
        return;
    }
    updateAnchor(*snapshot);
    hideToolbar();
    message_.hideMessage();
    slashMenu_.closeSlash();
    outliner_.hideOutline();
    quickOpener_.quickOpen().hide();
    installAssistantEvents();
    if (assistant_.conversation.empty()) newAssistantConversation();
    renderAssistantContext();
    assistantView_->show(assistant_.anchor->window);
    if (assistant_.skills.empty()) {
        featureTasks_.spawn(loadAssistantSkills(assistantBackend).ownedBy(self_));
    }
}

Task<void> EditorRuntime::loadAssistantSkills(std::shared_ptr<AssistantBackend> backend) {
    auto list = [backend] { return backend->skills(); };
    std::vector<SelectionSkill> skills;
    try {
        skills = co_await detached(list);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // None offered; the next opening asks again.
    }
    assistant_.skills = std::move(skills);
}

void EditorRuntime::installAssistantEvents() {
    std::weak_ptr<EditorRuntime*> weak = self_;
    // Each event reaches the runtime only while it is there.
    auto on = [weak]<typename... Args>(void (EditorRuntime::*operation)(Args...)) {
        return [weak, operation](Args... arguments) {
            if (auto self = weak.lock()) ((*self)->*operation)(arguments...);
        };
    };
    auto& events = assistantView_->events;
    events.send = on(&EditorRuntime::sendAssistant);
    events.stop = on(&EditorRuntime::stopAssistant);
    events.newConversation = on(&EditorRuntime::newAssistantConversation);
    events.history = [weak] {
        if (auto self = weak.lock()) (*self)->startAssistantTask((*self)->showAssistantHistory());
    };
    events.pickHistory = [weak](const std::string& id) {
        if (auto self = weak.lock()) (*self)->startAssistantTask((*self)->loadAssistantConversation(id));
    };
    events.close = on(&EditorRuntime::closeAssistant);
    events.apply = on(&EditorRuntime::applyAssistant);
    events.inputChanged = on(&EditorRuntime::assistantInputChanged);
    events.pickSuggestion = on(&EditorRuntime::pickAssistantSuggestion);
    events.contextToggle = on(&EditorRuntime::toggleAssistantContext);
    events.becameKey = [weak] {
        auto self = weak.lock();
        if (self && (*self)->lastNotesSnapshot_) (*self)->updateAnchor(*(*self)->lastNotesSnapshot_);
    };
}

void EditorRuntime::startAssistantTask(Task<void> task) {
    featureTasks_.spawn(std::move(task).ownedBy(self_));
}

void EditorRuntime::updateAnchor(const EditorSnapshot& snapshot) {
    std::string title;
    try {
        title = actions_.library().store().metaForUUID(snapshot.uuid).title;
    } catch (const std::exception&) {
        title = assistantUnknownNote;
    }
    std::string selected;
    if (snapshot.selection.length > 0) {
        auto text = Unicode::toUTF16(snapshot.text);
        auto start = std::min<size_t>(static_cast<size_t>(snapshot.selection.location), text.size());
        selected = Unicode::fromUTF16(std::u16string_view(text).substr(start, static_cast<size_t>(snapshot.selection.length)));
    }
    const auto& previous = assistant_.anchor;
    // Another note: its selection goes with the next question again; the same note keeps the choice.
    if (!previous || previous->uuid != snapshot.uuid) assistant_.includeSelection = true;
    auto window = outliner_.windowFrame(snapshot);
    if (!window) window = previous ? previous->window : SessionRect{};
    assistant_.anchor = AssistantAnchor{snapshot.uuid, std::move(title), std::move(selected), snapshot.selection, *window};
    renderAssistantContext();
}

void EditorRuntime::toggleAssistantContext(const std::string& id) {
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

void EditorRuntime::closeAssistant() {
    stopAssistant();
    if (!assistantView_) return;
    assistantView_->hide();
    returnFocusToNotes();
}

}  // namespace velloran
