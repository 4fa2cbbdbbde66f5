// Carrying out what the slash menu chose: one command at a time as the program-made edit, its outcome in
// the status line, beside the caret and in the recent commands.
#include <algorithm>
#include <string_view>

#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/EditorLibrary.h"
#include "EditorKit/EditorSettings.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/SlashMenu.h"
#include "EditorKit/StatusLine.h"
#include "EditorLogic/NativePastePlan.h"
#include "EditorLogic/TemplateVariables.h"
#include "NoteKitCore/Store/StoreReader.h"
#include "Platform/Tasks/Detached.h"

namespace velloran {

void SlashMenu::runSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot) {
    close();
    shared_.edits.startWrite(slashTasks_, [&](std::string id, ProgramEdit::Held held) {
        return slashTask(std::move(id), shared_.status.run(), std::move(command), range, std::move(snapshot),
                         std::move(held))
            .ownedBy(self_);
    });
}

Task<void> SlashMenu::slashTask(std::string id, uint64_t run, SlashCommand command, UTF16Range range,
                                EditorSnapshot snapshot, ProgramEdit::Held) {
    try {
        co_await executeSlash(command, range, snapshot);
        std::vector<std::string> recent{command.id};
        for (auto& previous : shared_.settings->recentSlashCommands())
            if (previous != command.id) recent.push_back(std::move(previous));
        shared_.settings->setRecentSlashCommands(recent);
        shared_.status.report(run, StatusLine::running);
    } catch (const Cancelled&) {
        shared_.status.report(run, stoppedWriteStatus);
    } catch (const VelloranError& error) {
        dismissFailed(snapshot.uuid, range);
        shared_.message.reportFailure(run, snapshot, command.id, failureTold(command, range, snapshot, error));
    } catch (const std::exception&) {
        dismissFailed(snapshot.uuid, range);
        shared_.status.report(run, unfinishedCommandStatus);
    }
    shared_.edits.finishWrite(id);
}

VelloranError SlashMenu::failureTold(const SlashCommand& command, UTF16Range range, const EditorSnapshot& snapshot,
                                     const VelloranError& error) {
    // The inserter refuses with CONFLICT, as it stands, only before its first edit: then nothing of the
    // content went in.
    bool inserts = command.id.starts_with(SlashCommand::templatePrefix) || command.id == "note-link";
    if (!inserts || error != VelloranError::conflict) return error;
    try {
        // The note the command was for is still the one shown: someone else changed it.
        if (shared_.actions.notesAX().capture().uuid == snapshot.uuid) return error;
    } catch (const std::exception&) {
        return error;
    }
    // The inserter writes only the note on screen, and the user opened another before it began.
    std::string what = command.id == "note-link" ? "「" + command.title + "」" : "模板「" + command.title + "」";
    auto query = snapshot.text.slice(range);
    return VelloranError(error.code, "写入前已离开，" + what + "没有插入，「" + query + "」仍留在原处。");
}

void SlashMenu::dismissFailed(const std::string& uuid, UTF16Range range) {
    // The query stays closed while it is edited, as after Escape: the menu would cover why it failed.
    dismissedSlash_ = DismissedSlash{uuid, range.location};
}

Task<void> SlashMenu::executeSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot) {
    const std::string& id = command.id;
    if (id.starts_with(SlashCommand::templatePrefix)) {
        // The copy loaded last: a template deleted in Notes since is still inserted until a refresh.
        auto chosen = std::ranges::find_if(templates_.templateItems(), [&](const EditorTemplate& item) {
            return id.substr(SlashCommand::templatePrefix.size()) == item.uuid;
        });
        if (chosen == templates_.templateItems().end()) throw VelloranError::notFound("模板");
        auto plan = NativePastePlan::render(chosen->blocks, templates_.templateValues(true), true);
        co_await shared_.edits.inserter().insert(std::move(snapshot), range, std::move(plan), true, false);
        co_return;
    }
    if (id == "ai") {
        co_await shared_.actions.replaceText(range, "", snapshot, false);
        std::optional<EditorSnapshot> reading;
        try {
            reading = shared_.actions.notesAX().capture(snapshot.uuid);
        } catch (const std::exception&) {
            // The assistant starts from the last reading it has.
        }
        if (openAssistant) openAssistant(std::move(reading));
        co_return;
    }
    if (id == "date" || id == "now") {
        auto values = templates_.templateValues(false);
        auto value = values.find(id == "date" ? "date" : "datetime");
        std::string text = value != values.end() ? value->second : "";
        co_await shared_.actions.replaceText(range, std::move(text), snapshot, false);
        co_return;
    }
    if (id == "note-link") {
        auto read = [library = shared_.actions.sharedLibrary(), uuid = snapshot.uuid] {
            return library->store().metaForUUID(uuid);
        };
        auto meta = co_await detached(read);
        Inlines linkText{LinkInline{meta.title, meta.ref.notesURL()}};
        Blocks link{ParagraphBlock{std::move(linkText)}};
        // A title is no template: braces in it stay as they are.
        auto plan = NativePastePlan::renderAsWritten(link, false);
        co_await shared_.edits.inserter().insert(std::move(snapshot), range, std::move(plan), false, false);
        co_return;
    }
    // A format command: the query goes and Notes' menu command of that id applies.
    Trigger trigger{.markerRange = range, .command = id};
    co_await shared_.actions.apply(std::move(trigger), std::move(snapshot), 0_u16, false);
}

}  // namespace velloran
