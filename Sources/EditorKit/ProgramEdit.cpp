#include "EditorKit/ProgramEdit.h"

#include <cassert>

#include "NoteKitCore/Document/VelloranError.h"
#include "Platform/UUID.h"

namespace velloran {

ProgramEdit::ProgramEdit(EditorActions& actions, PanelHost& panels, KeyMonitor& keys)
    : keys_(keys),
      inserter_(actions, panels, [&keys] { return keys.userInputSerial(); }, [&keys] { return keys.isStarted(); }) {
    inserter_.textPlaced = [this] { textPlaced(); };
    inserter_.keysWait = [&keys] { return keys.holdingKeys(); };
    keys_.onHoldsAbandoned = [this](std::optional<KeyMonitor::Hold> takingBack) { abandoned(std::move(takingBack)); };
    // The ⌘Z meant the write under way: replayed after it, it would undo one step too many.
    keys_.onUndoDuringHold = [this] { return inserter_.takeBack(InsertStop::Reason::undoKey); };
}

ProgramEdit::~ProgramEdit() {
    keys_.onHoldsAbandoned = nullptr;
    keys_.onUndoDuringHold = nullptr;
}

ProgramEdit::Held ProgramEdit::holdKeys() {
    auto held = std::make_shared<KeyMonitor::Hold>(keys_.hold());
    held_ = held;
    return held;
}

void ProgramEdit::spawn(TaskScope& scope, const Make& make) {
    id_ = newUUIDString();
    placedAt_.reset();
    // Keys typed from here on would land in the middle of the edit: they wait for its end.
    task_ = scope.spawn(make(*id_, holdKeys()));
    assert(task_.has_value() == id_.has_value());
}

void ProgramEdit::textPlaced() {
    if (adoptBody) adoptBody();
    placedAt_ = keys_.userInputSerial();
    if (auto held = held_.lock()) held->release();
}

void ProgramEdit::abandoned(std::optional<KeyMonitor::Hold> takingBack) {
    // The edit waits on something that will not come, or the editor stopped under it: it writes nothing
    // more. An insertion first takes back what it wrote, and the keys wait for that.
    if (!takingBack || !inserter_.takeBack(InsertStop::Reason::abandoned)) cancel();
    // Without a task alive to end it, the hold goes here and the keys go on.
    if (auto held = held_.lock(); held && takingBack) *held = std::move(*takingBack);
}

void ProgramEdit::adoptAfterWrite() {
    bool typedOn = placedAt_ && keys_.userInputSerial() != *placedAt_;
    if (adoptBody && !typedOn) adoptBody();
}

void ProgramEdit::startTrigger(TaskScope& scope, const Make& make) {
    assert(!task_ && !insertionBusy_);
    spawn(scope, make);
}

void ProgramEdit::startWrite(TaskScope& scope, const Make& make) {
    assert(!insertionBusy_);
    if (task_) task_->cancel();
    insertionBusy_ = true;
    spawn(scope, make);
}

bool ProgramEdit::startWriteIfIdle(TaskScope& scope, const Make& make) {
    if (!idle()) return false;
    startWrite(scope, make);
    return true;
}

bool ProgramEdit::finishTrigger(const std::string& id) {
    assert(task_.has_value() == id_.has_value());
    if (id_ != id) return false;
    task_.reset();
    id_.reset();
    return true;
}

void ProgramEdit::finishWrite(const std::string& id) {
    // A write that was dropped still frees the note, unless a newer edit has taken it since.
    if (id_ == id || !id_) insertionBusy_ = false;
    finishTrigger(id);
    adoptAfterWrite();
}

void ProgramEdit::occupy() {
    if (!idle()) throw VelloranError::conflict;
    insertionBusy_ = true;
    placedAt_.reset();
}

void ProgramEdit::release() {
    insertionBusy_ = false;
    adoptAfterWrite();
}

void ProgramEdit::cancel() {
    if (task_) task_->cancel();
}

void ProgramEdit::notesLeft() {
    if (!inserter_.pasteSent()) cancel();
}

void ProgramEdit::drop(InsertStop::Reason why) {
    if (!inserter_.takeBack(why)) cancel();
    task_.reset();
    id_.reset();
}

}  // namespace velloran
