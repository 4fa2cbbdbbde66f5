// Carrying out what the slash menu chose: one command at a time as the runtime's program-made edit, its
// outcome in the status line, beside the caret and in the recent commands.
#include <algorithm>
#include <string_view>

#include "EditorKit/EditorRuntime.h"
#include "EditorLogic/NativePastePlan.h"
#include "EditorLogic/TemplateVariables.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/UUID.h"

namespace velloran {

void EditorRuntime::runSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot) {
    closeSlash();
    edits_.startWrite(featureTasks_, [&](std::string id, KeyMonitor::Hold held) {
        return slashTask(std::move(id), status_.run(), std::move(command), range, std::move(snapshot), std::move(held))
            .ownedBy(self_);
    });
}

Task<void> EditorRuntime::slashTask(std::string id, uint64_t run, SlashCommand command, UTF16Range range,
                                    EditorSnapshot snapshot, KeyMonitor::Hold) {
    try {
        co_await executeSlash(command, range, snapshot);
        std::vector<std::string> recent{command.id};
        for (auto& previous : settings_->recentSlashCommands())
            if (previous != command.id) recent.push_back(std::move(previous));
        settings_->setRecentSlashCommands(recent);
        status_.report(run, runningStatus);
    } catch (const Cancelled&) {
        status_.report(run, stoppedWriteStatus);
    } catch (const VelloranError& error) {
        message_.reportFailure(run, snapshot, command.id, error);
    } catch (const std::exception&) {
        status_.report(run, unfinishedCommandStatus);
    }
    edits_.finishWrite(id);
}

Task<void> EditorRuntime::executeSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot) {
    const std::string& id = command.id;
    if (id.starts_with(SlashCommand::templatePrefix)) {
        // The copy loaded last: a template deleted in Notes since is still inserted until a refresh.
        auto chosen = std::ranges::find_if(templateItems_, [&](const EditorTemplate& item) {
            return id.substr(SlashCommand::templatePrefix.size()) == item.uuid;
        });
        if (chosen == templateItems_.end()) throw VelloranError::notFound("模板");
        auto plan = NativePastePlan::render(chosen->blocks, templateValues(true), true);
        co_await inserter().insert(std::move(snapshot), range, std::move(plan), true, false);
        co_return;
    }
    if (id == "ai") {
        co_await actions_.replaceText(range, "", snapshot, false);
        try {
            lastNotesSnapshot_ = actions_.notesAX().capture(snapshot.uuid);
        } catch (const std::exception&) {
            // The assistant starts from the last reading it has.
        }
        assistant_.openAssistant();
        co_return;
    }
    if (id == "date" || id == "now") {
        auto values = templateValues(false);
        auto value = values.find(id == "date" ? "date" : "datetime");
        std::string text = value != values.end() ? value->second : "";
        co_await actions_.replaceText(range, std::move(text), snapshot, false);
        co_return;
    }
    if (id == "note-link") {
        auto meta = actions_.library().store().metaForUUID(snapshot.uuid);
        Inlines linkText{LinkInline{meta.title, meta.ref.notesURL()}};
        Blocks link{ParagraphBlock{std::move(linkText)}};
        // A title is no template: braces in it stay as they are.
        auto plan = NativePastePlan::renderAsWritten(link, false);
        co_await inserter().insert(std::move(snapshot), range, std::move(plan), false, false);
        co_return;
    }
    // A format command: the query goes and Notes' menu command of that id applies.
    Trigger trigger{.markerRange = range, .command = id};
    co_await actions_.apply(std::move(trigger), std::move(snapshot), 0, false);
}

void EditorRuntime::refreshTemplates() {
    if (!settings_->isEnabled("templates") || templateTask_) return;
    bool createBuiltins = !surroundings_.noIndex;
    templateTask_ = featureTasks_.spawn(loadTemplates(createBuiltins, status_.run()).ownedBy(self_));
}

Task<void> EditorRuntime::loadTemplates(bool createBuiltins, uint64_t run) {
    struct Loaded {
        std::vector<EditorTemplate> items;
        std::optional<std::string> builtinFailure;
    };
    auto load = [catalog = templates_, resolver = templateFolderResolver_, createBuiltins,
                 library = actions_.sharedLibrary()] {
        Loaded loaded;
        // A built-in that cannot be made must not hide the user's own templates.
        if (createBuiltins) {
            try {
                // Asked before each creation: read-only mode may come on while they are made.
                catalog->ensureBuiltins([library] { return library->readOnly(); });
            } catch (const VelloranError& error) {
                loaded.builtinFailure = error.message;
            }
        }
        loaded.items = catalog->load(resolver.folder());
        return loaded;
    };
    try {
        auto loaded = co_await detached(load);
        templateItems_ = std::move(loaded.items);
        if (loaded.builtinFailure) status_.report(run, *loaded.builtinFailure);
    } catch (const Cancelled&) {
        // The runtime is stopping: the list stays as it was.
    } catch (const VelloranError& error) {
        status_.report(run, error.message);
    } catch (const std::exception&) {
        status_.report(run, templatesUnreadableStatus);
    }
    templateTask_.reset();
}

}  // namespace velloran
