// Carrying out what the slash menu chose: one command at a time as the runtime's program-made edit, its
// outcome in the status line, beside the caret and in the recent commands.
#include "EditorKit/EditorRuntime.h"
#include "EditorLogic/TemplateVariables.h"
#include "Platform/UUID.h"

namespace velloran {

void EditorRuntime::runSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot) {
    closeSlash();
    insertionBusy_ = true;
    if (processing_) processing_->cancel();
    processingID_ = newUUIDString();
    std::weak_ptr<const void> owner = std::shared_ptr<const void>(self_);
    processing_ = triggerTasks_.spawn(
        slashTask(*processingID_, std::move(command), range, std::move(snapshot)).ownedBy(owner));
}

Task<void> EditorRuntime::slashTask(std::string id, SlashCommand command, UTF16Range range, EditorSnapshot snapshot) {
    try {
        co_await executeSlash(command, range, snapshot);
        std::vector<std::string> recent{command.id};
        for (auto& previous : settings_->recentSlashCommands())
            if (previous != command.id) recent.push_back(std::move(previous));
        settings_->setRecentSlashCommands(recent);
        status_ = runningStatus;
    } catch (const Cancelled&) {
        status_ = stoppedWriteStatus;
    } catch (const VelloranError& error) {
        reportFailure(snapshot, command.id, error);
    } catch (const std::exception&) {
        status_ = unfinishedCommandStatus;
    }
    finishInsertion(id);
}

void EditorRuntime::finishInsertion(const std::string& id) {
    insertionBusy_ = false;
    if (processingID_ == id) {
        processing_.reset();
        processingID_.reset();
    }
    adoptEditorSnapshot();
}

Task<void> EditorRuntime::executeSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot) {
    const std::string& id = command.id;
    if (id == "ai") {
        co_await actions_.replaceText(range, "", snapshot, false);
        try {
            lastNotesSnapshot_ = actions_.notesAX().capture(snapshot.uuid);
        } catch (const std::exception&) {
            // The assistant starts from the last reading it has.
        }
        openAssistant();
        co_return;
    }
    if (id == "date" || id == "now") {
        auto values = TemplateVariables::values(surroundings_.tasks.clock().now(), settings_->templateDateFormat(), "",
                                                TemplateVariables::localTimeZone());
        auto value = values.find(id == "date" ? "date" : "datetime");
        std::string text = value != values.end() ? value->second : "";
        co_await actions_.replaceText(range, std::move(text), snapshot, false);
        co_return;
    }
    // A format command: the query goes and Notes' menu command of that id applies.
    Trigger trigger{.markerRange = range, .command = id};
    co_await actions_.apply(std::move(trigger), std::move(snapshot), 0, false);
}

void EditorRuntime::openAssistant() {}

}  // namespace velloran
