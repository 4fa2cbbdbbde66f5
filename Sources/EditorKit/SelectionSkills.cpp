// The skills of the selection toolbar: the list kept fresh, a skill run on the selection away from the
// main thread, its result shown beside the selection, and written back through the safe inserter.
#include <algorithm>

#include "EditorKit/CaretMessage.h"
#include "EditorKit/EditorActions.h"
#include "EditorKit/ProgramEdit.h"
#include "EditorKit/StatusLine.h"
#include "EditorKit/ToolbarRuntime.h"
#include "EditorLogic/NativePastePlan.h"
#include "EditorLogic/TextDiff.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "Platform/EventStream.h"
#include "Platform/Log.h"
#include "Platform/Pasteboard.h"
#include "Platform/Tasks/CurrentCancellation.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/StreamFeed.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::string_view noModelMessage = "模型功能没有准备好。请先在 Quorvel 设置 → 模型 里添加服务商。";
constexpr std::string_view runFailedMessage = "模型请求没有完成。";
constexpr std::string_view writeFailedMessage = "没有写回，请重新选择后再试。";

// How a skill's run ends once the editor stopped it.
struct SkillStopped : std::exception {
    const char* what() const noexcept override { return "skill run stopped"; }
};
// A skill's one answer, made on a thread of its own and read on the main loop.
using SkillRun = EventStream<SelectionSkillResult, SkillStopped>;
using SkillFeed = StreamFeed<SelectionSkillResult, SkillStopped>;

// Where "insert below" puts a result: the end of the line of the last selected character, before its
// line feed.
UTF16Offset belowSelection(const EditorSnapshot& snapshot) {
    auto units = snapshot.text.units();
    const auto& selection = snapshot.selection;
    auto line = EditorSnapshot::lineRange(units, std::max(selection.location, selection.end() - 1_u16));
    UTF16Offset end = line.end();
    if (end > 0_u16 && end <= UTF16Offset(units.size()) && units[end.index() - 1] == u'\n') --end;
    return end;
}

}  // namespace

bool ToolbarRuntime::looksLikeRewrite(std::string_view selected, std::string_view result) {
    size_t kept = 0;
    for (const auto& span : TextDiff::diff(selected, result))
        if (span.kind == DiffSpan::Kind::same) kept += Unicode::characterCount(span.text);
    size_t longer = std::max<size_t>(std::max(Unicode::characterCount(selected), Unicode::characterCount(result)), 1);
    // Half of the longer text or more kept, the boundary included.
    return kept * 2 >= longer;
}

void ToolbarRuntime::refreshSkillList() {
    if (!skillProvider) return;
    auto now = shared_.tasks.clock().monotonicNow();
    if (skillListLoaded_ && now - *skillListLoaded_ <= skillListInterval) return;
    // Set before loading: a failed load is not repeated within the interval either.
    skillListLoaded_ = now;
    toolbarTasks_.spawn(loadSkillList(skillProvider).ownedBy(self_));
}

Task<void> ToolbarRuntime::loadSkillList(std::shared_ptr<SelectionSkillProvider> provider) {
    auto list = [provider] { return provider->skills(); };
    std::vector<SelectionSkill> skills;
    try {
        skills = co_await detached(list);
    } catch (const std::exception&) {
        // No skills offered until a later load works.
    }
    toolbar_.skills = std::move(skills);
}

void ToolbarRuntime::startSkill(const std::string& name, const EditorSnapshot& snapshot) {
    SessionRect near;
    try {
        near = snapshot.sessionBounds(snapshot.selection);
    } catch (const std::exception&) {
        // Placed at the zero rectangle.
    }
    std::weak_ptr<ToolbarRuntime*> weak = self_;
    skillPanel_.onClose = [weak] {
        if (auto self = weak.lock()) (*self)->closeSkill();
    };
    skillPanel_.onApply = [weak](SkillApply apply) {
        if (auto self = weak.lock()) (*self)->applySkill(apply);
    };
    shared_.message.hideMessage();
    if (!skillProvider) {
        skillPanel_.showFailure(std::string(noModelMessage), near);
        return;
    }
    auto selected = snapshot.text.slice(snapshot.selection);
    if (skillTask_) skillTask_->cancel();
    skillResult_.reset();
    skillPanel_.showLoading(name, near,
                            toolbarSide(snapshot, SkillResultPanel::progressHeight + SkillResultPanel::gap));
    skillTask_ = toolbarTasks_.spawn(runSkill(skillProvider, name, std::move(selected), snapshot, near).ownedBy(self_));
}

Task<void> ToolbarRuntime::runSkill(std::shared_ptr<SelectionSkillProvider> provider, std::string name,
                                    std::string selected, EditorSnapshot snapshot, SessionRect near) {
    // The model may take long or never answer: the call runs on a thread of its own, never on the
    // workers that every backup needs, and it stops when the skill is closed or replaced.
    SkillFeed feed(shared_.tasks, SkillRun([provider, name, selected, uuid = snapshot.uuid](SkillRun::Sink& sink) {
        sink.yield(provider->run(name, selected, uuid, [&sink] { return sink.cancelled(); }));
    }));
    std::optional<SelectionSkillResult> result;
    std::optional<std::string> failure;
    bool cancelled = false;
    try {
        result = co_await feed.next();
    } catch (const Cancelled&) {
        cancelled = true;
    } catch (const SkillStopped&) {
        cancelled = true;
    } catch (const VelloranError& error) {
        failure = error.message;
    } catch (const std::exception& error) {
        Log::error("editor", "技能没有完成 skill={} reason={}", name, error.what());
        failure = std::string(runFailedMessage);
    }
    // A result that came after the skill was replaced or closed is dropped.
    if (cancelled || (co_await currentCancellation()).isCancelled()) co_return;
    if (!failure && !result) failure = std::string(runFailedMessage);
    if (failure) {
        skillPanel_.showFailure(*failure, near);
        co_return;
    }
    bool diff = result->presentation == "edit" ||
                (result->presentation == "automatic" && looksLikeRewrite(selected, result->text));
    skillResult_ = SkillResult{snapshot, result->text, name};
    skillPanel_.showResult(name, selected, result->text, diff, near);
}

void ToolbarRuntime::applySkill(SkillApply apply) {
    if (!skillResult_) return;
    if (apply == SkillApply::copy) {
        // The user asked for the result on the clipboard: no loan, it stays there.
        Pasteboard general(shared_.desktop.pasteboards);
        general.clearContents();
        general.setString(skillResult_->text);
        closeSkill();
        return;
    }
    if (!shared_.edits.idle()) return;
    skillPanel_.panel()->orderOut();
    shared_.edits.startWrite(toolbarTasks_, skillResult_->snapshot.uuid, [&](std::string id, HeldKeys::Hold held) {
        return writeSkill(std::move(id), shared_.status.run(), skillResult_->snapshot, skillResult_->skill,
                          skillResult_->text, apply, std::move(held))
            .ownedBy(self_);
    });
}

Task<void> ToolbarRuntime::writeSkill(std::string id, uint64_t run, EditorSnapshot snapshot, std::string skill,
                                      std::string text, SkillApply apply, HeldKeys::Hold) {
    auto& notesAX = shared_.actions.notesAX();
    const auto sentBefore = shared_.actions.editsSent();
    std::optional<VelloranError> failure;
    bool left = false;
    try {
        auto fresh = notesAX.capture(snapshot.uuid);
        // The selection may have moved: the skill's range is written all the same.
        if (fresh.text != snapshot.text || fresh.isComposing()) throw VelloranError::conflict;
        fresh = shared_.actions.caretAfterSelection(fresh);
        auto blocks = MarkdownParser::blocks(text);
        bool replacing = apply == SkillApply::replace;
        bool block = !replacing || blocks.size() > 1;
        UTF16Range range = replacing ? snapshot.selection : UTF16Range{belowSelection(snapshot), 0_u16};
        // A model's answer is no template: braces in it stay as written.
        auto plan = NativePastePlan::renderAsWritten(blocks, block);
        co_await shared_.edits.inserter().insert(std::move(fresh), range, std::move(plan), block, false);
        shared_.status.report(run, StatusLine::running);
    } catch (const Cancelled&) {
        left = notesAX.leftNote(snapshot.uuid);
        if (!left) failure = VelloranError::writeFailed(std::string(writeFailedMessage));
    } catch (const VelloranError& error) {
        left = notesAX.failedByLeaving(snapshot.uuid, error);
        failure = error;
    } catch (const std::exception&) {
        failure = VelloranError::writeFailed(std::string(writeFailedMessage));
    }
    // The note was not changed by anyone: the user went to another.
    if (left)
        shared_.message.reportFailure(run, snapshot, "skill",
                                      CaretMessage::leftWhileWriting("「" + skill + "」的结果", "写入",
                                                       shared_.actions.editsSent() == sentBefore));
    else if (failure)
        shared_.message.reportFailure(run, snapshot, "skill", *failure);
    skillResult_.reset();
    shared_.edits.finishWrite(id);
}

void ToolbarRuntime::closeSkill() {
    if (skillTask_) skillTask_->cancel();
    skillTask_.reset();
    skillResult_.reset();
    skillPanel_.panel()->orderOut();
}

}  // namespace velloran
