// The last answer of the assistant taken into use: written into the anchor note at its caret or over
// its selection through the safe inserter, made a note of its own, or copied.
#include "EditorKit/AssistantRuntime.h"
#include "EditorKit/CaretMessage.h"
#include "EditorLogic/NativePastePlan.h"
#include "NoteKitCore/Document/MarkdownParser.h"
#include "Platform/Pasteboard.h"
#include "Platform/Tasks/Cancellation.h"
#include "Platform/Tasks/Detached.h"
#include "Platform/Tasks/PollUntil.h"
#include "Platform/UUID.h"
#include "Platform/Unicode.h"

namespace velloran {

namespace {

constexpr std::string_view copiedStatus = "已复制。";
constexpr std::string_view noteCreatedStatus = "已新建笔记。";
constexpr std::string_view noteFailedStatus = "新笔记没有建好。";
constexpr std::string_view insertedStatus = "已插入。";
constexpr std::string_view replacedStatus = "已替换。";
constexpr std::string_view notWrittenStatus = "没有写回。";
constexpr std::string_view nothingSelectedMessage = "请先在笔记里选中要替换的文字。";

// Where the answer goes in the anchor note as it reads now: after the selection for an insert, so that
// the selected text stays; over the selection for a replace, or over the selection the assistant was
// opened on while that text still stands there.
UTF16Range answerTarget(AssistantApply apply, const EditorSnapshot& now, const AssistantAnchor& anchor) {
    const auto& selection = now.selection;
    if (apply == AssistantApply::insert) return {selection.end(), 0_u16};
    if (!selection.isEmpty()) return selection;
    const auto& remembered = anchor.selectionRange;
    bool stillThere = remembered.length >= 1_u16 && remembered.end() <= now.text.length() &&
                      now.text.slice(remembered) == anchor.selection;
    if (!stillThere) throw VelloranError::invalidArgument(std::string(nothingSelectedMessage));
    return remembered;
}

}  // namespace

void AssistantRuntime::applyAssistant(AssistantApply apply) {
    auto answer = Unicode::trimWhiteSpace(assistant_.lastAnswer);
    if (answer.empty()) return;
    switch (apply) {
    case AssistantApply::copy: {
        // The user asked for it on the clipboard: no loan, it stays there.
        Pasteboard general(desktop_.pasteboards);
        general.clearContents();
        general.setString(answer);
        if (assistantView_) assistantView_->setStatus(std::string(copiedStatus));
        return;
    }
    case AssistantApply::newNote: {
        if (!assistantBackend) return;
        std::optional<std::string> beside;
        if (assistant_.anchor) beside = assistant_.anchor->uuid;
        assistantTasks_.spawn(createAssistantNote(std::move(answer), std::move(beside)).ownedBy(self_));
        return;
    }
    case AssistantApply::insert:
    case AssistantApply::replace: {
        if (!assistant_.anchor) return;
        if (largeAnswerAsks(answer)) return;
        const AssistantAnchor anchor = *assistant_.anchor;
        // The user's keys are held from now on, every note's: typed while the note comes back, they would
        // land in whatever is shown, or over the selection the answer is for.
        bool started = edits_.startWriteIfIdle(assistantTasks_, {}, [&](std::string id, HeldKeys::Hold held) {
            return writeAssistantAnswer(std::move(id), apply, anchor, std::move(answer), std::move(held)).ownedBy(self_);
        });
        // Notes comes to the front before anything shows beside its caret: the panel says it at once.
        if (started) tellOfWrite(anchor.uuid, anchor.title, std::string(assistantWriting));
        return;
    }
    }
}

bool AssistantRuntime::largeAnswerAsks(const std::string& answer) {
    const auto& anchor = *assistant_.anchor;
    // Told for this answer and this note: a yes given for one note is none for another.
    bool told = largeAnswerTold_ && largeAnswerTold_->answer == answer && largeAnswerTold_->note == anchor.uuid;
    if (!edits_.idle() || Unicode::utf16Length(answer) <= assistantLargeAnswer || told) {
        largeAnswerTold_.reset();
        return false;
    }
    largeAnswerTold_ = LargeAnswerTold{answer, anchor.uuid};
    tellOfWrite(anchor.uuid, anchor.title,
                "回答有 " + std::to_string(Unicode::characterCount(answer)) + " 个字符，写入「" + anchor.title +
                    "」要几分钟，笔记也会变得很长。确定要写入，请再点一次。",
                true);
    return true;
}

void AssistantRuntime::tellOfWrite(const std::string& note, const std::string& title, std::string text, bool question) {
    writeStatus_ = WriteStatus{note, title, std::move(text), question, {}};
    showWriteStatus();
}

void AssistantRuntime::retellWriteStatus() {
    if (!writeStatus_ || !assistantView_) return;
    // Something said since replaced it.
    if (assistantView_->status() != writeStatus_->shown) {
        writeStatus_.reset();
        return;
    }
    showWriteStatus();
}

void AssistantRuntime::showWriteStatus() {
    if (!assistantView_) return;
    auto& told = *writeStatus_;
    bool ofTheAnchor = assistant_.anchor && assistant_.anchor->uuid == told.note;
    told.shown = ofTheAnchor ? told.text : told.question ? std::string() : "「" + told.title + "」：" + told.text;
    assistantView_->setStatus(told.shown);
    if (!ofTheAnchor && told.question) writeStatus_.reset();
}

Task<void> AssistantRuntime::createAssistantNote(std::string markdown, std::optional<std::string> besideNote) {
    auto create = [backend = assistantBackend, markdown, besideNote] { return backend->createNote(markdown, besideNote); };
    std::string status;
    std::optional<std::string> created;
    try {
        created = co_await detached(create);
        status = noteCreatedStatus;
    } catch (const Cancelled&) {
        throw;
    } catch (const VelloranError& error) {
        status = error.message;
    } catch (const std::exception&) {
        status = noteFailedStatus;
    }
    if (assistantView_) assistantView_->setStatus(status);
    if (created && openNote) openNote(*created);
}

Task<void> AssistantRuntime::writeAssistantAnswer(std::string id, AssistantApply apply, AssistantAnchor anchor,
                                                  std::string answer, HeldKeys::Hold) {
    std::string status;
    const auto sentBefore = actions_.editsSent();
    // The anchor note was in front: a failure from here on may be the user's leaving it.
    bool reached = false;
    try {
        returnFocusToNotes();
        auto now = co_await anchorBody(anchor);
        reached = true;
        auto blocks = MarkdownParser::blocks(answer);
        auto range = answerTarget(apply, now, anchor);
        now = actions_.caretAfterSelection(now);
        bool inserting = apply == AssistantApply::insert;
        // One paragraph replacing a selection, or put at the very start, joins the text around it.
        bool block = blocks.size() > 1 || (inserting && range.location > 0_u16);
        // A model's answer is no template: braces in it stay as written.
        auto plan = NativePastePlan::renderAsWritten(blocks, block);
        co_await edits_.inserter().insert(std::move(now), range, std::move(plan), blocks.size() > 1 || inserting, false);
        status = inserting ? insertedStatus : replacedStatus;
    } catch (const Cancelled&) {
        // A stop from the focus refresh too.
        status = reached && actions_.notesAX().leftNote(anchor.uuid) ? leftWhileWriting(sentBefore) : notWrittenStatus;
    } catch (const VelloranError& error) {
        status = reached && actions_.notesAX().failedByLeaving(anchor.uuid, error) ? leftWhileWriting(sentBefore)
                                                                                     : error.message;
    } catch (const std::exception&) {
        status = notWrittenStatus;
    }
    tellOfWrite(anchor.uuid, anchor.title, status);
    edits_.finishWrite(id);
}

std::string AssistantRuntime::leftWhileWriting(uint64_t sentBefore) const {
    return CaretMessage::leftWhileWriting("回答", "写入", actions_.editsSent() == sentBefore).message;
}

Task<EditorSnapshot> AssistantRuntime::anchorBody(AssistantAnchor anchor) {
    std::optional<EditorSnapshot> body;
    auto read = [&] {
        try {
            body = actions_.notesAX().capture(anchor.uuid);
            return true;
        } catch (const std::exception&) {
            // Notes not in front yet, another note focused, or the body unreadable: look again.
            return false;
        }
    };
    if (co_await pollUntil(assistantFocusWait, assistantFocusPoll, read)) co_return std::move(*body);
    throw VelloranError::readFailed("请回到「" + anchor.title + "」并点一下正文，再写回。");
}

void AssistantRuntime::returnFocusToNotes() {
    if (assistantView_) assistantView_->releaseKeyFocus();
    desktop_.workspace->activate(RunningApplication{.bundleIdentifier = std::string(NotesFocus::bundleID)});
}

}  // namespace velloran
