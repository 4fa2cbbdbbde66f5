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
    std::shared_ptr<const AttachmentCountAhead> counted = std::exchange(countedAhead_, nullptr);
    close();
    shared_.edits.startWrite(slashTasks_, snapshot.uuid, [&](std::string id, HeldKeys::Hold held) {
        return slashTask(std::move(id), shared_.status.run(), std::move(command), range, std::move(snapshot),
                         std::move(counted), std::move(held))
            .ownedBy(self_);
    });
}

void SlashMenu::countAhead(const std::string& uuid) {
    countedAhead_ = std::make_shared<AttachmentCountAhead>(
        AttachmentCountAhead{.uuid = uuid, .editsSent = shared_.actions.editsSent()});
    countTasks_.spawn(countAttachments(countedAhead_).ownedBy(self_));
}

Task<void> SlashMenu::countAttachments(std::shared_ptr<AttachmentCountAhead> ahead) {
    auto count = [library = shared_.actions.sharedLibrary(), uuid = ahead->uuid]() -> std::optional<int64_t> {
        auto scriptID = library->store().metaForUUID(uuid).ref.scriptID;
        if (!scriptID) return std::nullopt;
        return library->attachmentCount(*scriptID);
    };
    try {
        ahead->count = co_await detached(count);
    } catch (const std::exception&) {
        // The write counts them itself.
    }
    ahead->ended = true;
}

Task<void> SlashMenu::slashTask(std::string id, uint64_t run, SlashCommand command, UTF16Range range,
                                EditorSnapshot snapshot, std::shared_ptr<const AttachmentCountAhead> countedAhead,
                                HeldKeys::Hold) {
    const auto sentBefore = shared_.actions.editsSent();
    try {
        co_await executeSlash(command, range, snapshot, std::move(countedAhead));
        std::vector<std::string> recent{command.id};
        for (auto& previous : shared_.settings->recentSlashCommands())
            if (previous != command.id) recent.push_back(std::move(previous));
        shared_.settings->setRecentSlashCommands(recent);
        shared_.status.report(run, StatusLine::running);
    } catch (const Cancelled&) {
        // Cancelled before it wrote anything: by the user's ⌘Z, a stop, or the user leaving the note.
        if (command.id != "ai" && shared_.actions.notesAX().leftNote(snapshot.uuid)) {
            dismissFailed(snapshot.uuid, range);
            shared_.message.reportFailure(run, snapshot, command.id,
                                          leftWhileWriting(command, range, snapshot, shared_.actions.editsSent() == sentBefore));
        } else {
            shared_.status.report(run, stoppedWriteStatus);
        }
    } catch (const VelloranError& error) {
        dismissFailed(snapshot.uuid, range);
        shared_.message.reportFailure(run, snapshot, command.id,
                                      failureTold(command, range, snapshot, error, shared_.actions.editsSent() == sentBefore));
    } catch (const std::exception&) {
        dismissFailed(snapshot.uuid, range);
        shared_.status.report(run, unfinishedCommandStatus);
    }
    shared_.edits.finishWrite(id);
}

VelloranError SlashMenu::failureTold(const SlashCommand& command, UTF16Range range, const EditorSnapshot& snapshot,
                                     const VelloranError& error, bool untouched) {
    // The assistant's command writes nothing but the query's removal, and opens its panel where the user is.
    if (command.id == "ai" || !shared_.actions.notesAX().failedByLeaving(snapshot.uuid, error)) return error;
    return leftWhileWriting(command, range, snapshot, untouched);
}

VelloranError SlashMenu::leftWhileWriting(const SlashCommand& command, UTF16Range range, const EditorSnapshot& snapshot,
                                          bool untouched) {
    bool isTemplate = command.id.starts_with(SlashCommand::templatePrefix);
    bool format = command.group == "格式";
    std::string what = (isTemplate ? "模板" : format ? "格式" : "") + ("「" + command.title + "」");
    std::string done = format ? "应用" : "插入";
    auto query = "「" + snapshot.text.slice(range) + "」";
    // The inserter writes only the note on screen: refused or cancelled before it sent anything, it wrote
    // nothing. Other commands are told by the note's last reading, which shows no edit sent just before
    // the user left: a paste whose check then failed may be in the note.
    bool inserts = isTemplate || command.id == "note-link";
    auto last = shared_.actions.notesAX().lastReading(snapshot.uuid);
    std::string told;
    if (untouched && (inserts || (last && last->text == snapshot.text.utf8())))
        told = "写入前已离开，" + what + "没有" + done + "，" + query + "仍留在原处。";
    else if (!inserts && last && last->text == snapshot.text.replacing(range, ""))
        told = "写入中途已离开，" + query + "已删除，" + what + "没有" + done + "。";
    else
        told = "写入中途已离开，无法确认" + what + "是否已" + done + "，请检查" + query + "原来所在的位置。";
    return VelloranError(VelloranError::conflict.code, told);
}

void SlashMenu::dismissFailed(const std::string& uuid, UTF16Range range) {
    // The query stays closed while it is edited, as after Escape: the menu would cover why it failed.
    dismissedSlash_ = DismissedSlash{uuid, range.location};
}

Task<void> SlashMenu::executeSlash(SlashCommand command, UTF16Range range, EditorSnapshot snapshot,
                                   std::shared_ptr<const AttachmentCountAhead> countedAhead) {
    const std::string& id = command.id;
    if (id.starts_with(SlashCommand::templatePrefix)) {
        // The copy loaded last: a template deleted in Notes since is still inserted until a refresh.
        auto chosen = std::ranges::find_if(templates_.templateItems(), [&](const EditorTemplate& item) {
            return id.substr(SlashCommand::templatePrefix.size()) == item.uuid;
        });
        if (chosen == templates_.templateItems().end()) throw VelloranError::notFound("模板");
        auto plan = NativePastePlan::render(chosen->blocks, templates_.templateValues(true), true);
        co_await shared_.edits.inserter().insert(std::move(snapshot), range, std::move(plan), true, false, nullptr,
                                                 std::move(countedAhead));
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
        co_await shared_.edits.inserter().insert(std::move(snapshot), range, std::move(plan), false, false, nullptr,
                                                 std::move(countedAhead));
        co_return;
    }
    // A format command: the query goes and Notes' menu command of that id applies.
    Trigger trigger{.markerRange = range, .command = id};
    co_await shared_.actions.apply(std::move(trigger), std::move(snapshot), 0_u16, false);
}

}  // namespace velloran
